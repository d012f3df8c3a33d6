// Whether a diagram is drawn as soon as its slide shows: the diagram library lays a diagram out in
// one synchronous run that grows with its size (a flowchart of 499 connections held the window
// for seconds), and some diagram types (sequence diagrams among them) draw in one run as well. The
// size is counted from the source alone, without the library: every relation kind of every diagram
// type the library draws, the statement lines and the characters of the text (a label of a megabyte
// held the window for seconds). Above the limits the slide shows the source and draws only when
// asked to.

/**
 * Limits of a diagram drawn on its own, so that its drawing keeps the presentation window's frames
 * short (bench/ui_presentation_slides.mjs). The layout of a graph runs uncut and grows with its
 * relations (on a loaded machine about 0.6 s for a flowchart of 60 connections, 1.2 s for a class
 * diagram of 60 relations), a sequence diagram measures all its messages in one go, and a label's
 * text is wrapped by measuring it word by word (1.5 s for a label of 6000 characters).
 */
export const DIAGRAM_LIMITS = {
  /** Relations of a graph type: connections, transitions, class and entity relations. */
  links: 20,
  /** Messages of a sequence diagram. */
  messages: 20,
  /** Statement lines of any diagram (nodes, messages, entries). */
  lines: 150,
  /** Characters of the longest statement (a node or relation with its label). */
  label: 500,
  /** Characters of all statements. */
  chars: 4000,
};

export interface DiagramSize {
  /** Relations drawn between nodes (graph types: flowchart, state, class, entity, block, requirement, C4, architecture). */
  links: number;
  /** Messages of a sequence diagram. */
  messages: number;
  /** Statement lines below the diagram's header. */
  lines: number;
  /** Characters of the longest statement line. */
  label: number;
  /** Characters of the header and the statement lines. */
  chars: number;
}

export interface DrawDecision {
  draw: boolean;
  /** Why it is not drawn on its own, e.g. "499 Verbindungen"; empty when it is. */
  reason: string;
}

// A connection of a flowchart or a block diagram: -->, ---, -.->, ==>, ~~~, with optional ends <, o, x.
const LINK = /[<ox]?(?:-{2,}|={2,}|-\.+-|~{3,})[>ox]?/g;
// Texts that may contain anything, a connection's look-alikes included: "…", |…|, and node shapes.
const QUOTED = /"[^"\n]*"|\|[^|\n]*\||\[[^\]\n]*\]|\([^)\n]*\)|\{[^}\n]*\}/g;
// A connection with its text inside: A -- text --> B, A == text ==> B, A -. text .-> B.
const TEXT_LINK = /(?:--|==|-\.)[ \t][^-=.\n]*?(?:-{2,}|={2,}|\.-+)[>ox]?/g;
// A relation of a class diagram (<|--, *--, o--, -->, --, ..>, ..|>, .., --() and their mirrors)
// or of a state diagram (-->), solid or dotted.
const RELATION = /(?:--|\.\.)/g;
// A relation of an entity diagram: ||--o{, }|..|{, … or written out ("one or more to zero or many").
const ER_WORDS = /\s(?:optionally\s+)?to\s/;
// A message of a sequence diagram: ->, -->, ->>, -->>, -x, --x, -), --), <<->>, <<-->>.
const MESSAGE = /-{1,2}(?:>>|>|x|\))/;
// A relation of a requirement diagram: a - satisfies -> b, b <- copies - a.
const REQUIREMENT = /\s-\s*\w+\s*->\s|\s<-\s*\w+\s*-\s/;
// A relation of a C4 diagram: Rel(…), BiRel(…), Rel_U(…), Rel_Back(…), …
const C4_RELATION = /^(?:Bi)?Rel(?:_\w+)?\s*\(/;
// An edge of an architecture diagram: a:R -- L:b, a:R --> L:b, a{group}:B <-- T:c.
const ARCHITECTURE_EDGE = /:\s*[LRTB]\s*<?-{1,2}>?\s*[LRTB]\s*:/;

type Kind = 'flowchart' | 'state' | 'class' | 'er' | 'sequence' | 'requirement' | 'c4' | 'architecture' | 'other';

function kindOf(header: string): Kind {
  const word = header.split(/[\s;]/)[0].toLowerCase();
  if (word === 'graph' || word === 'flowchart' || word === 'flowchart-elk' || word === 'block-beta' || word === 'block') return 'flowchart';
  if (word.startsWith('statediagram')) return 'state';
  if (word.startsWith('classdiagram')) return 'class';
  if (word === 'erdiagram') return 'er';
  if (word === 'sequencediagram') return 'sequence';
  if (word === 'requirementdiagram' || word === 'requirement') return 'requirement';
  if (word.startsWith('c4')) return 'c4';
  if (word.startsWith('architecture')) return 'architecture';
  return 'other';
}

// The relations one statement of a diagram of `kind` draws.
function relationsIn(kind: Kind, statement: string): number {
  // A relation's label (after ":") may contain anything.
  const beforeLabel = () => statement.replace(/"[^"\n]*"/g, ' ').split(':')[0];
  switch (kind) {
    case 'flowchart':
      return linksIn(statement);
    case 'state':
    case 'class':
      // A line of only "--" separates concurrent states; it draws no relation.
      return /^-+$/.test(statement) ? 0 : (beforeLabel().match(RELATION)?.length ?? 0);
    case 'er': {
      const head = beforeLabel();
      return (head.match(RELATION)?.length ?? 0) || (ER_WORDS.test(head) ? 1 : 0);
    }
    case 'requirement':
      return REQUIREMENT.test(` ${statement} `) ? 1 : 0;
    case 'c4':
      return C4_RELATION.test(statement) ? 1 : 0;
    case 'architecture':
      return ARCHITECTURE_EDGE.test(statement) ? 1 : 0;
    default:
      return 0;
  }
}

/** The size of a diagram source: its relations or messages, statement lines and characters. */
export function diagramSize(source: string): DiagramSize {
  let header: string | null = null;
  let inFrontMatter = false;
  let kind: Kind = 'other';
  const size: DiagramSize = { links: 0, messages: 0, lines: 0, label: 0, chars: 0 };
  const count = (statement: string) => {
    if (statement.trim() === '') return;
    size.lines++;
    if (kind === 'sequence') {
      if (MESSAGE.test(statement.split(':')[0])) size.messages++;
    } else size.links += relationsIn(kind, statement.trim());
  };
  for (const raw of source.split('\n')) {
    const line = raw.trim();
    if (header === null) {
      // Front matter (--- … ---) and directives or comments (%%) come before the header.
      if (line === '---') {
        inFrontMatter = !inFrontMatter;
        continue;
      }
      if (inFrontMatter || line === '' || line.startsWith('%%')) continue;
      header = line;
      size.chars += line.length;
      kind = kindOf(line);
      // "graph LR; A-->B; B-->C" is a whole flowchart on one line.
      const rest = line.replace(/^\S+(?:\s+\S+)?/, '');
      if (kind === 'flowchart' && rest.includes(';')) for (const statement of rest.split(';')) count(statement);
      continue;
    }
    if (line === '' || line.startsWith('%%')) continue;
    size.chars += line.length;
    size.label = Math.max(size.label, line.length);
    if (kind === 'flowchart') for (const statement of line.split(';')) count(statement);
    else count(line);
  }
  return size;
}

// "A & B --> C" draws two connections, "A --> B --> C" two as well.
function linksIn(statement: string): number {
  const plain = statement.replace(QUOTED, ' ').replace(TEXT_LINK, ' --> ');
  const parts = plain.split(LINK);
  if (parts.length < 2) return 0;
  let n = 0;
  for (let i = 1; i < parts.length; i++) {
    const left = parts[i - 1].split('&').length;
    const right = parts[i].split('&').length;
    n += left * right;
  }
  return n;
}

/** Whether a diagram is drawn on its own, and if not, the size that keeps it from it. */
export function drawDecision(source: string): DrawDecision {
  const { links, messages, lines, label, chars } = diagramSize(source);
  if (links > DIAGRAM_LIMITS.links) return { draw: false, reason: `${links} Verbindungen` };
  if (messages > DIAGRAM_LIMITS.messages) return { draw: false, reason: `${messages} Nachrichten` };
  if (lines > DIAGRAM_LIMITS.lines) return { draw: false, reason: `${lines} Zeilen` };
  if (label > DIAGRAM_LIMITS.label) return { draw: false, reason: `${label} Zeichen in einer Zeile` };
  if (chars > DIAGRAM_LIMITS.chars) return { draw: false, reason: `${chars} Zeichen` };
  return { draw: true, reason: '' };
}
