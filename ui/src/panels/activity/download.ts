// Saving a text as a file through the web view: a blob: URL behind an <a download>, which the
// shell turns into a file in the user's download folder.

/** How long the blob URL stays valid: the shell reads it after the click, not during it. */
const REVOKE_AFTER_MS = 60_000;

/** Starts the download; a refused one is only logged (the user sees nothing happen). */
export function downloadText(fileName: string, type: string, content: string, doc: Document = document): void {
  try {
    const url = URL.createObjectURL(new Blob([content], { type }));
    const link = doc.createElement('a');
    link.href = url;
    link.download = fileName;
    link.rel = 'noopener';
    link.style.display = 'none';
    doc.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), REVOKE_AFTER_MS);
  } catch (err) {
    console.warn('Download fehlgeschlagen:', (err as Error).message);
  }
}
