// Image names, MIME types and data URLs made from bytes read by the page.

const IMAGE_EXTENSIONS = ['png', 'jpg', 'jpeg', 'bmp', 'webp'];

export function extensionOf(name) {
  const dot = name.lastIndexOf('.');
  return (dot < 0 ? name : name.slice(dot + 1)).toLowerCase();
}

export function isSupportedImage(name) {
  return IMAGE_EXTENSIONS.includes(extensionOf(name));
}

export function mimeTypeForName(name) {
  const lower = name.toLowerCase();
  if (lower.endsWith('.jpg') || lower.endsWith('.jpeg')) return 'image/jpeg';
  if (lower.endsWith('.webp')) return 'image/webp';
  if (lower.endsWith('.bmp')) return 'image/bmp';
  return 'image/png';
}

// Chunked so that large previews never build one huge argument list.
export function bytesToBase64(bytes) {
  const CHUNK = 0x8000;
  let binary = '';
  for (let at = 0; at < bytes.length; at += CHUNK) {
    binary += String.fromCharCode.apply(null, Array.from(bytes.slice(at, at + CHUNK)));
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
