// Whether a diagram is drawn as soon as its slide shows: the diagram library lays a diagram out in
// one synchronous run that grows with its size (a flowchart of 499 connections held the window
// for seconds). The size is counted from the source alone, without the library; above the limits
// the slide shows the source and draws only when asked to.

/**
 * Limits of a diagram drawn on its own. Every drawing holds the window for a moment (in the
 * presentation window on a loaded machine: about 1 s at 10 to 60 connections, 2 s at 90 to 150,
 * 6 to 7 s at 499); the limits keep the diagrams a plan usually sends drawn at once and stop the
 * drawings that take seconds.
 */
export const DIAGRAM_LIMITS = {
  /** Connections of a graph type (its layout grows fastest with these). */
  links: 60,
  /** Statement lines of any diagram (nodes, messages, entries). */
  lines: 150,
};

export interface DiagramSize {
  /** Connections drawn between nodes (graph types only: flowchart, state, class, entity diagrams). */
  links: number;
  /** Statement lines below the diagram's header. */
  lines: number;
}

export interface DrawDecision {
  draw: boolean;
  /** Why it is not drawn on its own, e.g. "499 Verbindungen"; empty when it is. */
  reason: string;
}

// Types laid out as a graph of nodes and connections (the slow layout).
const GRAPH = /^(?:graph|flowchart|stateDiagram(?:-v2)?|classDiagram|erDiagram)\b/i;
// A connection of a flowchart: -->, ---, -.->, ==>, ~~~, with optional ends <, o, x.
const LINK = /[<ox]?(?:-{2,}|={2,}|-\.+-|~{3,})[>ox]?/g;
// Texts that may contain anything, a connection's look-alikes included: "…", |…|, and node shapes.
const QUOTED = /"[^"\n]*"|\|[^|\n]*\||\[[^\]\n]*\]|\([^)\n]*\)|\{[^}\n]*\}/g;
// A connection with its text inside: A -- text --> B, A == text ==> B, A -. text .-> B.
const TEXT_LINK = /(?:--|==|-\.)[ \t][^-=.\n]*?(?:-{2,}|={2,}|\.-+)[>ox]?/g;

/** The size of a diagram source: its statement lines and, for a graph type, its connections. */
export function diagramSize(source: string): DiagramSize {
  let header: string | null = null;
  let inFrontMatter = false;
  let links = 0;
  let lines = 0;
  let flowchart = false;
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
      flowchart = GRAPH.test(line);
      // "graph LR; A-->B; B-->C" is a whole flowchart on one line.
      const rest = line.replace(/^\S+(?:\s+\S+)?/, '');
      if (!flowchart || !rest.includes(';')) continue;
      for (const statement of rest.split(';')) {
        if (statement.trim() === '') continue;
        lines++;
        links += linksIn(statement);
      }
      continue;
    }
    if (line === '' || line.startsWith('%%')) continue;
    for (const statement of flowchart ? line.split(';') : [line]) {
      if (statement.trim() === '') continue;
      lines++;
      if (flowchart) links += linksIn(statement);
    }
  }
  return { links, lines };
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
  const { links, lines } = diagramSize(source);
  if (links > DIAGRAM_LIMITS.links) return { draw: false, reason: `${links} Verbindungen` };
  if (lines > DIAGRAM_LIMITS.lines) return { draw: false, reason: `${lines} Zeilen` };
  return { draw: true, reason: '' };
}
