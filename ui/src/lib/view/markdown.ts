// Agent text to safe HTML: thinking preambles folded into a small block, GitHub-flavoured Markdown
// with code blocks in a wrapper (language kept for the header), then DOMPurify with an allow-list.
// Only the wrapper's class and data-lang, the code element's "language-…" class and the thinking
// wrappers keep attributes beyond the plain Markdown ones; links only to http(s), mailto and in-page
// anchors (a relative link would reload the app); http(s) and mailto links open outside the app.
// Images: data-URL images stay inline; a remote image becomes a link to it ("🖼 alt (host)"), which
// opens outside the app like any link, because loading an address the agent chose would tell its
// server that the answer was read, and could carry data out in the address (the page's content
// policy blocks remote images anyway); any other image source leaves its alt text.

import { Marked, type Tokens } from 'marked';
import DOMPurify from 'dompurify';

export function escapeHtml(s: string): string {
  return s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

function escapeAttr(s: string): string {
  return escapeHtml(s).replace(/"/g, '&quot;').replace(/'/g, '&#39;');
}

// ---- thinking preambles ----------------------------------------------------------------------

const PREAMBLE_START =
  /^(?:Lass mich|Let me|Hmm|Zunächst|Zuerst|Schauen wir|Ich (?:schaue|prüfe|analysiere|untersuche|überleg|werde)|(?:OK|Gut),? (?:lass|ich)|Also(?: |, )|Jetzt (?:schaue|prüfe|check))/;
const ANSWER_START = /^(?:# |## |### |\*\*|Die |Das |Hier |Zusammen|Fertig|Erledigt|Done|✅|---)/;
const MIN_PREAMBLE_LINES = 5;

/** The inline thinking block; newlines as character references keep it one raw HTML block. */
export function thinkingBlock(text: string): string {
  const body = escapeHtml(text).replace(/\r?\n/g, '&#10;');
  return `<div class="thinking-inline"><span class="thinking-label">💭</span><div class="thinking-text">${body}</div></div>`;
}

function decodeBasicEntities(s: string): string {
  return s
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/&quot;/g, '"')
    .replace(/&#39;/g, "'")
    .replace(/&amp;/g, '&');
}

const DETAILS_BLOCK = /<details\b[^>]*\bclass\s*=\s*["'][^"']*\bthinking-block\b[^"']*["'][^>]*>([\s\S]*?)<\/details>/g;
const CONTENT_ELEMENT = /<([a-zA-Z][\w-]*)\b[^>]*\bclass\s*=\s*["'][^"']*\bthinking-content\b[^"']*["'][^>]*>([\s\S]*?)<\/\1>/;

export function foldThinking(text: string): string {
  if (/class\s*=\s*["'][^"']*\bthinking-inline\b/.test(text)) return text;
  if (/\bthinking-block\b/.test(text) && DETAILS_BLOCK.test(text)) {
    DETAILS_BLOCK.lastIndex = 0;
    return text.replace(DETAILS_BLOCK, (whole, inner: string) => {
      const content = CONTENT_ELEMENT.exec(inner);
      if (!content) return whole;
      return thinkingBlock(decodeBasicEntities(content[2].replace(/<[^>]*>/g, '')).trim());
    });
  }
  const lines = text.split('\n');
  for (let i = 0; i < lines.length; i++) {
    if (!PREAMBLE_START.test(lines[i])) continue;
    // The first empty line after the start whose next line opens the answer ends the preamble.
    let end = -1;
    for (let j = i + 1; j + 1 < lines.length; j++) {
      if (lines[j].trim() === '' && ANSWER_START.test(lines[j + 1])) {
        end = j;
        break;
      }
    }
    if (end < 0 || end - i < MIN_PREAMBLE_LINES) continue;
    const before = lines.slice(0, i).join('\n').trim();
    const preamble = lines.slice(i, end).join('\n').trim();
    const answer = lines.slice(end + 1).join('\n').trim();
    // Text in front of the preamble is kept: dropping agent output would lose information.
    return (before ? before + '\n\n' : '') + thinkingBlock(preamble) + '\n\n' + answer;
  }
  return text;
}

// ---- Markdown ---------------------------------------------------------------------------------

export { CODE_CHUNK_LINES, codePieces } from './code_pieces';
import { codePieces } from './code_pieces';

/**
 * The inside of a code element: escaped text, or for a block longer than CODE_CHUNK_LINES lines its
 * pieces as blocks of their own, which the page lays out only near the view.
 */
export function codeInnerHtml(text: string): string {
  const pieces = codePieces(text);
  if (pieces.length === 1) return escapeHtml(text);
  return pieces.map((p) => `<span class="code-chunk">${escapeHtml(p)}</span>`).join('');
}

const marked = new Marked({ gfm: true, breaks: true });

// The setext heading rule ("Title" over a line of = or -) is one long pattern that this web engine
// runs without its regex compiler: tried on every paragraph, it cost about 2 µs per character. It
// can only match when such an underline line follows inside the block, before its first blank line;
// every other block skips it (undefined: no heading here), and the rest get the rule itself (false).
const BLANK_LINE = /\n[ \t]*(?:\n|$)/;
const UNDERLINE = /\n {0,3}(?:=+|-+)[ \t]*\n/;

/** Whether `src` may start with a setext heading: an underline line before its first blank line. */
export function mayBeSetextHeading(src: string): boolean {
  const blank = BLANK_LINE.exec(src);
  const block = blank ? src.slice(0, blank.index) : src;
  return UNDERLINE.test(block + '\n');
}

marked.use({
  tokenizer: {
    lheading(src: string) {
      return mayBeSetextHeading(src) ? false : undefined;
    },
  },
  renderer: {
    code({ text, lang }: Tokens.Code): string {
      const language = (lang ?? '').trim().split(/\s+/)[0] ?? '';
      const safe = /^[\w+#.-]*$/.test(language) ? language : '';
      return (
        `<div class="code-block-wrapper" data-lang="${escapeAttr(safe)}">` +
        `<pre><code class="language-${escapeAttr(safe)}">${codeInnerHtml(text)}</code></pre></div>\n`
      );
    },
  },
});

// ---- sanitising -------------------------------------------------------------------------------

const purifier = DOMPurify(window);

const ALLOWED_TAGS = [
  'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'p', 'em', 'strong', 'del', 's', 'b', 'i', 'ul', 'ol', 'li',
  'blockquote', 'table', 'thead', 'tbody', 'tr', 'th', 'td', 'a', 'img', 'code', 'pre', 'br', 'hr',
  'div', 'span', 'input',
];
const ALLOWED_ATTR = ['href', 'title', 'alt', 'src', 'class', 'data-lang', 'align', 'start', 'type', 'checked', 'disabled'];
const CLASS_RULES: Record<string, RegExp> = {
  DIV: /^(?:code-block-wrapper|thinking-inline|thinking-text)$/,
  SPAN: /^(?:thinking-label|code-chunk)$/,
  CODE: /^language-[\w+#.-]*$/,
  A: /^remote-image$/,
};
const SAFE_HREF = /^(?:https?:|mailto:|#)/i;
const OUTSIDE_HREF = /^(?:https?:|mailto:)/i;
// An SVG image runs none of its scripts and loads nothing when shown through an image element.
const SAFE_IMG_SRC = /^(?:https?:|data:image\/(?:png|jpe?g|gif|webp|bmp|avif|svg\+xml)[;,])/i;
const REMOTE_IMG_SRC = /^https?:/i;

/**
 * The link that stands for a remote image: "🖼 alt (host)", titled with the whole address. Inside a
 * link (a badge linking to its build) only that text stands in the outer link, which stays the
 * link: a link in a link would be split by the page's parser, leaving the outer one empty.
 */
function remoteImageLink(img: Element, src: string): Node {
  const alt = (img.getAttribute('alt') ?? '').trim() || 'Bild';
  let host: string;
  try {
    host = new URL(src).host;
  } catch {
    return img.ownerDocument.createTextNode(alt);
  }
  const text = `🖼 ${alt} (${host})`;
  if (img.parentElement?.closest('a')) return img.ownerDocument.createTextNode(text);
  const link = img.ownerDocument.createElement('a');
  link.setAttribute('href', src);
  link.setAttribute('title', src);
  link.setAttribute('class', 'remote-image');
  link.textContent = text;
  return link;
}

purifier.addHook('uponSanitizeAttribute', (node, data) => {
  const value = data.attrValue.trim();
  const tag = node.nodeName;
  switch (data.attrName) {
    case 'class': {
      const rule = CLASS_RULES[tag];
      data.keepAttr = !!rule && rule.test(value);
      break;
    }
    case 'data-lang':
      data.keepAttr = tag === 'DIV' && (node as Element).getAttribute('class') === 'code-block-wrapper';
      break;
    case 'href':
      data.keepAttr = tag === 'A' && SAFE_HREF.test(value);
      break;
    case 'src':
      data.keepAttr = tag === 'IMG' && SAFE_IMG_SRC.test(value);
      break;
    case 'type':
      data.keepAttr = tag === 'INPUT' && value === 'checkbox';
      break;
  }
});

purifier.addHook('afterSanitizeAttributes', (node) => {
  if (node.nodeName === 'IMG') {
    // Replaced in place: the sanitiser goes on with the new node, so the link passes its rules too.
    const src = node.getAttribute('src') ?? '';
    if (REMOTE_IMG_SRC.test(src)) node.replaceWith(remoteImageLink(node, src));
    else if (!src) node.replaceWith(node.ownerDocument.createTextNode(node.getAttribute('alt') ?? ''));
    return;
  }
  if (node.nodeName === 'INPUT') {
    // Only the disabled check boxes of task lists.
    if (node.getAttribute('type') !== 'checkbox') node.remove();
    else node.setAttribute('disabled', '');
  }
  if (node.nodeName === 'A') {
    const href = node.getAttribute('href') ?? '';
    if (OUTSIDE_HREF.test(href)) {
      node.setAttribute('target', '_blank');
      node.setAttribute('rel', 'noopener');
    }
  }
});

export function sanitizeHtml(html: string): string {
  return purifier.sanitize(html, {
    ALLOWED_TAGS,
    ALLOWED_ATTR,
    ALLOW_DATA_ATTR: false,
    ALLOW_ARIA_ATTR: false,
    ALLOW_UNKNOWN_PROTOCOLS: false,
  }) as string;
}

/** Whether `text` may be changed by folding (a preamble start or thinking markup). */
export function mayFold(text: string): boolean {
  return text.includes('thinking-') || PREAMBLE_LINE.test(text);
}
const PREAMBLE_LINE = new RegExp(PREAMBLE_START.source, 'm');

/** Whether `text` has raw HTML outside code: an unclosed tag may take in what follows it. */
export function hasRawHtml(text: string): boolean {
  if (!/<[A-Za-z!?/]/.test(text)) return false;
  let found = false;
  marked.walkTokens(marked.lexer(text), (token) => {
    if (token.type === 'html') found = true;
  });
  return found;
}

const LINK_DEFINITION = /^ {0,3}\[(?:\\.|[^\\\]])+\]:/m;

/** Whether `text` defines link references: they change how links anywhere else in the message render. */
export function hasLinkDefinitions(text: string): boolean {
  if (!LINK_DEFINITION.test(text)) return false;
  return Object.keys(marked.lexer(text).links).length > 0;
}

/** A message's content as safe HTML; `fold` false for text after an already folded preamble. */
export function renderMarkdown(content: string, fold = true): string {
  const folded = fold ? foldThinking(content) : content;
  let html: string;
  try {
    html = marked.parse(folded, { async: false }) as string;
  } catch {
    html = escapeHtml(folded);
  }
  return sanitizeHtml(html);
}

/** Inline Markdown (no blocks) as safe HTML: a piece of one paragraph's text. */
export function renderInline(content: string): string {
  let html: string;
  try {
    html = marked.parseInline(content, { async: false }) as string;
  } catch {
    html = escapeHtml(content);
  }
  return sanitizeHtml(html);
}
