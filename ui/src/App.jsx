import pixels from '../public/pixels.svg';
import icon from '../public/icon.svg';

// The main window's page: header and, while nothing is open, the empty
// workspace state.
export function App() {
  return (
    <div class="app">
      <header class="header">
        <h1 class="title">
          <img class="title-icon" src={icon} alt="" width="24" height="24" />
          Kelvo
        </h1>
        <div class="header-actions">
          <button type="button" class="btn">
            Open Folder
          </button>
          <button type="button" class="btn">
            Open Image
          </button>
        </div>
      </header>
      <main class="body">
        <section class="empty-state">
          <img class="empty-picture" src={pixels} alt="" width="96" height="96" />
          <h2>No Workspace Open</h2>
          <p>Drop an image or folder anywhere here, or choose one below</p>
          <div class="empty-actions">
            <button type="button" class="btn btn-primary">
              Open Folder
            </button>
            <button type="button" class="btn">
              Open Image
            </button>
          </div>
        </section>
      </main>
    </div>
  );
}
