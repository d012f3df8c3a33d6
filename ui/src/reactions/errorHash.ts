// The error key of the error tracker: an error text with paths, UUID heads, numbers, white space
// and letter case normalised away, hashed to "err_" and a base-36 number.

export function normaliseError(text: string): string {
  return text
    .slice(0, 200)
    .replace(/\/[A-Za-z0-9_/.-]+/g, '<PATH>')
    .replace(/[0-9a-fA-F]{8}-[0-9a-fA-F]{4}/g, '<UUID>')
    .replace(/[0-9]+/g, '<N>')
    .replace(/\s+/g, ' ')
    .trim()
    .toLowerCase();
}

export function computeErrorHash(text: string): string {
  const normal = normaliseError(text);
  let h = 0;
  for (let i = 0; i < normal.length; i++) h = (Math.imul(h, 31) + normal.charCodeAt(i)) | 0;
  return `err_${Math.abs(h).toString(36)}`;
}
