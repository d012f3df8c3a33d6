// Copying to the clipboard; a failure is silent (the caller shows no confirmation).
export async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}
