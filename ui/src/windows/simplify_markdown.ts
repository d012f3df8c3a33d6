// The plain text of a Markdown section for a text slide: emphasis and inline code marks dropped,
// list bullets as "•", table separator rows emptied, at most one empty line in a row.

export function simplifyMarkdown(text: string): string {
  const unmarked = text
    .replace(/\*\*([^\n]+?)\*\*/g, '$1')
    .replace(/\*([^\n]+?)\*/g, '$1')
    // A code span holds no backtick, so fence lines ("```ts") stay as they are.
    .replace(/`([^`\n]+?)`/g, '$1')
    .replace(/(?<![^\n])[-*][^\S\r\n]+/g, '• ');
  return unmarked
    .split('\n')
    .map((line) => (isTableRow(line) && /^[\s|:-]*$/.test(line) ? '' : line))
    .join('\n')
    .replace(/\n{3,}/g, '\n\n')
    .trim();
}

function isTableRow(line: string): boolean {
  return line.startsWith('|') && line.endsWith('|');
}
