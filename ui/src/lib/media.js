// Image names, MIME types and data URLs made from bytes read by the page.

export const IMAGE_EXTENSIONS = ['png', 'jpg', 'jpeg', 'bmp', 'webp', 'gif'];

// The formats whose files may hold an animation (cleaned as a set of frames).
const ANIMATION_EXTENSIONS = ['gif', 'webp'];

export function extensionOf(name) {
  const dot = name.lastIndexOf('.');
  return (dot < 0 ? name : name.slice(dot + 1)).toLowerCase();
}

export function isSupportedImage(name) {
  return IMAGE_EXTENSIONS.includes(extensionOf(name));
}

export function mayBeAnimation(name) {
  return ANIMATION_EXTENSIONS.includes(extensionOf(name));
}

export function mimeTypeForName(name) {
  const lower = name.toLowerCase();
  if (lower.endsWith('.jpg') || lower.endsWith('.jpeg')) return 'image/jpeg';
  if (lower.endsWith('.webp')) return 'image/webp';
  if (lower.endsWith('.bmp')) return 'image/bmp';
  if (lower.endsWith('.gif')) return 'image/gif';
  return 'image/png';
}

// Chunked so that large previews never build one huge argument list.
export function bytesToBase64(bytes) {
  const CHUNK = 0x8000;
  let binary = '';
  for (let at = 0; at < bytes.length; at += CHUNK) {
    binary += String.fromCharCode.apply(null, bytes.subarray(at, at + CHUNK));
  }
  return btoa(binary);
}

export function dataUrl(mime, bytes) {
  return 'data:' + mime + ';base64,' + bytesToBase64(bytes);
}

// Previews arrive from the back end as a plain array of byte values.
export function pngDataUrl(byteArray) {
  return dataUrl('image/png', Uint8Array.from(byteArray));
}

export function fileDataUrl(name, bytes) {
  return dataUrl(mimeTypeForName(name), bytes);
}

// The whole file as a data URL; the MIME type follows the file name.
export async function readFileDataUrl(readFile, path) {
  return fileDataUrl(path, await readFile(path));
}

// Whether a GIF or WebP file holds more than one frame, read from its bytes
// so the page can open an animation as a set without asking the back end.
// Damaged or cut-short files count as still: the back end's decoder then
// gives the real error.
export function isAnimatedImage(bytes) {
  if (startsWith(bytes, 0, 'GIF8')) return gifImageCount(bytes, 2) >= 2;
  if (startsWith(bytes, 0, 'RIFF') && startsWith(bytes, 8, 'WEBP')) return webpIsAnimated(bytes);
  return false;
}

// The same, for a file read as a data URL (the thumbnails the list keeps).
export function isAnimatedDataUrl(url) {
  const comma = typeof url === 'string' ? url.indexOf(',') : -1;
  if (comma < 0 || !url.slice(0, comma).endsWith(';base64')) return false;
  try {
    const binary = atob(url.slice(comma + 1));
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
    return isAnimatedImage(bytes);
  } catch {
    return false;
  }
}

function startsWith(bytes, at, text) {
  if (bytes.length < at + text.length) return false;
  for (let i = 0; i < text.length; i += 1) if (bytes[at + i] !== text.charCodeAt(i)) return false;
  return true;
}

// Walks the GIF's blocks (colour tables, extensions, image data) counting
// image descriptors, stopping at `enough`.
function gifImageCount(bytes, enough) {
  const colourTable = (flags) => (flags & 0x80 ? 3 << ((flags & 7) + 1) : 0);
  const skipSubBlocks = (at) => {
    while (at < bytes.length && bytes[at] !== 0) at += bytes[at] + 1;
    return at + 1;
  };
  if (bytes.length < 13) return 0;
  let at = 13 + colourTable(bytes[10]);
  let images = 0;
  while (at < bytes.length && images < enough) {
    const block = bytes[at];
    if (block === 0x21) {
      at = skipSubBlocks(at + 2);
    } else if (block === 0x2c) {
      if (at + 10 > bytes.length) break;
      images += 1;
      at = skipSubBlocks(at + 10 + colourTable(bytes[at + 9]) + 1);
    } else {
      break;
    }
  }
  return images;
}

// An animated WebP is an extended file (VP8X first) with its animation flag set.
function webpIsAnimated(bytes) {
  return startsWith(bytes, 12, 'VP8X') && bytes.length > 20 && (bytes[20] & 0x02) !== 0;
}
