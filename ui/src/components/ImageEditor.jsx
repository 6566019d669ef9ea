// The editor of one image: the session (state, requests, save, restore) and
// the screen for where it stands: analysing, step 1 (downscale) or step 2
// (post-processing).
import { useEffect, useRef, useState } from 'preact/hooks';
import { PreviewCanvas } from './PreviewCanvas.jsx';
import { ZoomControls } from './ZoomControls.jsx';
import { EditorHeader } from './editor/EditorParts.jsx';
import { AnalysingScreen } from './editor/AnalysingScreen.jsx';
import { DownscaleFooter, DownscaleScreen } from './editor/DownscaleScreen.jsx';
import { ProcessFooter, ProcessScreen } from './editor/ProcessScreen.jsx';
import { UnreadableScreen } from './editor/UnreadableScreen.jsx';
import { useEditorSession } from './editor/useEditorSession.js';
import { BackdropSection } from './BackdropSection.jsx';
import { badgeText, isEnlarged, processingArgs, SCREEN, targetSize } from '../lib/editor-model.js';
import { editorKeyAction } from '../lib/keys.js';
import { ColoursSection } from './ColoursSection.jsx';

// Step 2's badge: the size the downscale gives, when there is one.
function processBadge(state) {
  if (!state.downscale) return null;
  const { width, height } = targetSize(state);
  return width + ' x ' + height;
}

export function ImageEditor({
  imagePath,
  displayName,
  imageData,
  quickEdit,
  workspace,
  onClose,
  onSaved,
  outlineColor,
  setOutlineColor,
}) {
  const { state, dispatch, save, restoreOriginal, restorable, source } = useEditorSession({
    imagePath,
    workspace,
    quickEdit,
    outlineColor,
    onSaved,
  });

  // The original box shows the file the editor processes: after a save over
  // the image it keeps the picture opened, not the saved result the list
  // reloads.
  const openedData = useRef(imageData);
  if (source === imagePath) openedData.current = imageData;
  const originalData = openedData.current;

  // Ctrl+S, Ctrl+Shift+S and Escape, wherever the focus is in the page.
  const keys = useRef(null);
  keys.current = { save, onClose, screen: state.screen };
  useEffect(() => {
    const onKeyDown = (event) => {
      const action = editorKeyAction(event);
      if (!action) return;
      event.preventDefault();
      const { save: saveNow, onClose: close, screen } = keys.current;
      if (action === 'close') close();
      else if (screen === SCREEN.process) saveNow(action === 'saveAs');
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, []);

  // The pixels of one colour shown by the Colours section, over the preview.
  const [highlight, setHighlight] = useState(null);
  const backdropSection = (
    <BackdropSection
      imagePath={source}
      value={state.backdrop}
      onChange={(update) => dispatch({ type: 'setBackdrop', update })}
    />
  );
  const { view } = state;
  const setZoom = (zoom) => dispatch({ type: 'setZoom', zoom });
  const zoomControls = (
    <ZoomControls
      zoom={view.zoom}
      setZoom={setZoom}
      checkerboard={view.checkerboard}
      toggleCheckerboard={() => dispatch({ type: 'toggleCheckerboard' })}
      cells={view.cells}
      toggleCells={state.screen === SCREEN.downscale ? () => dispatch({ type: 'toggleCells' }) : null}
    />
  );
  const showCells = state.screen === SCREEN.downscale && view.cells && isEnlarged(state);
  const canvas = ({ original, target }) => {
    const common = { zoom: view.zoom, setZoom, checkerboard: view.checkerboard, resetKey: imagePath };
    if (original) {
      return (
        <PreviewCanvas
          {...common}
          src={originalData}
          alt="Original"
          loading={!originalData}
          cells={showCells ? state.grid : null}
          onMoveCells={({ x, y }) => dispatch({ type: 'setOffset', x, y })}
        />
      );
    }
    if (target) {
      return (
        <PreviewCanvas
          {...common}
          src={state.stepPreview.data}
          alt="Target"
          loading={state.stepPreview.loading}
          error={state.stepPreview.error}
        />
      );
    }
    return (
      <PreviewCanvas
        {...common}
        src={highlight || state.preview.data}
        alt="Preview"
        loading={state.preview.loading}
        error={state.preview.error}
      />
    );
  };

  const header = (
    <EditorHeader
      name={displayName}
      badge={state.screen === SCREEN.process ? processBadge(state) : badgeText(state)}
      accent={state.screen === SCREEN.downscale && isEnlarged(state)}
      onClose={onClose}
      onRestore={restorable && !state.saving ? restoreOriginal : null}
    />
  );

  if (state.screen === SCREEN.analysing) {
    return (
      <section class="editor">
        {header}
        <AnalysingScreen canvas={canvas} zoomControls={zoomControls} />
      </section>
    );
  }
  if (state.screen === SCREEN.unreadable) {
    return (
      <section class="editor">
        {header}
        <UnreadableScreen message={state.loadError} />
      </section>
    );
  }
  if (state.screen === SCREEN.downscale) {
    return (
      <section class="editor">
        {header}
        <DownscaleScreen
          state={state}
          dispatch={dispatch}
          canvas={canvas}
          zoomControls={zoomControls}
          backdropLine={backdropSection}
        />
        <DownscaleFooter state={state} dispatch={dispatch} />
      </section>
    );
  }
  return (
    <section class="editor">
      {header}
      <ProcessScreen
        state={state}
        dispatch={dispatch}
        canvas={canvas}
        zoomControls={zoomControls}
        outlineColor={outlineColor}
        setOutlineColor={setOutlineColor}
        sections={
          <>
            {state.downscale ? null : backdropSection}
            <ColoursSection
              imagePath={source}
              processingArgs={processingArgs(state, outlineColor)}
              previewSrc={state.preview.data}
              choice={state.settings.paletteChoice ?? null}
              onChoice={(choice) => dispatch({ type: 'changeSettings', patch: { paletteChoice: choice } })}
              onHighlight={setHighlight}
            />
          </>
        }
      />
      <ProcessFooter state={state} save={save} />
    </section>
  );
}
