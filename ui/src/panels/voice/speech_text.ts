// What of an answer is read aloud: Markdown and web addresses removed, white space collapsed, and
// long answers cut at a sentence end where one lies far enough in.

export const SPOKEN_LIMIT = 600;
const MIN_SENTENCE_CUT = 200;

export function speechText(answer: string): string {
  const plain = answer
    .replace(/```[\s\S]*?```/g, '')
    .replace(/`[^`]*`/g, '')
    .replace(/[*_~#]/g, '')
    .replace(/https?:\/\/\S*/g, '')
    .replace(/\s+/g, ' ')
    .trim();
  if (plain.length <= SPOKEN_LIMIT) return plain;
  const head = plain.slice(0, SPOKEN_LIMIT);
  const lastStop = head.lastIndexOf('.');
  return lastStop > MIN_SENTENCE_CUT ? head.slice(0, lastStop + 1) : `${head}…`;
}
