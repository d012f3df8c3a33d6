// The window's open layers (the drawer, dialogs), newest on top. Escape closes only the top layer,
// Tab and Shift+Tab stay inside it, opening moves focus into it and closing gives focus back to
// what held it when the layer opened. Every drawer and dialog registers through `layer`.

/**
 * Open palettes, overlays and the drawer mark themselves with this attribute: an Escape meant to
 * close them must not also stop the agents.
 */
export const ESCAPE_LAYER_ATTRIBUTE = 'data-escape-layer';

interface Layer {
  node: HTMLElement;
  close: () => void;
  /** What had focus when the layer opened; it gets focus back when the layer closes. */
  opener: HTMLElement | null;
}

const stack: Layer[] = [];

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), ' +
  'textarea:not([disabled]), [tabindex]:not([tabindex="-1"]), [contenteditable="true"]';

function focusables(node: HTMLElement): HTMLElement[] {
  return [...node.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => !el.closest('[inert]'));
}

/** The first field of a layer's body when it has one (a form starts at its first field), else its first control. */
function initialFocus(node: HTMLElement): HTMLElement {
  const body = node.querySelector<HTMLElement>('[data-layer-body]');
  const field = body && focusables(body).find((el) => el.matches('input, select, textarea'));
  return field ?? focusables(node)[0] ?? node;
}

function focusInto(node: HTMLElement): void {
  const target = initialFocus(node);
  if (target === node && !node.hasAttribute('tabindex')) node.tabIndex = -1;
  target.focus();
}

function onKeydown(event: KeyboardEvent): void {
  const top = stack.at(-1);
  if (!top || inOtherOverlay(event.target)) return;
  if (event.key === 'Escape') {
    // A popup or field that took the key itself (and said so) keeps its layer open.
    if (event.defaultPrevented || event.isComposing) return;
    event.preventDefault();
    top.close();
  } else if (event.key === 'Tab') {
    const list = focusables(top.node);
    if (list.length === 0) {
      event.preventDefault();
      return;
    }
    const active = document.activeElement;
    const first = list[0];
    const last = list[list.length - 1];
    const inside = active instanceof Node && top.node.contains(active);
    if (!inside || (event.shiftKey && active === first) || (!event.shiftKey && active === last)) {
      event.preventDefault();
      (event.shiftKey ? last : first).focus();
    }
  }
}

/** Inside an overlay that keeps its own keys and focus (a palette opened over the layers). */
function inOtherOverlay(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  const overlay = target.closest(`[${ESCAPE_LAYER_ATTRIBUTE}]`);
  return overlay !== null && !stack.some((l) => l.node === overlay || l.node.contains(overlay));
}

// Focus that lands outside the top layer (a click on the page behind, a script) goes back into it.
function onFocusIn(event: FocusEvent): void {
  const top = stack.at(-1);
  if (!top || !(event.target instanceof Node) || top.node.contains(event.target)) return;
  if (inOtherOverlay(event.target)) return;
  focusInto(top.node);
}

function listen(on: boolean): void {
  const method = on ? 'addEventListener' : 'removeEventListener';
  window[method]('keydown', onKeydown as EventListener);
  document[method]('focusin', onFocusIn as EventListener, true);
}

function push(node: HTMLElement, close: () => void): Layer {
  const active = document.activeElement;
  const entry: Layer = { node, close, opener: active instanceof HTMLElement && active !== document.body ? active : null };
  if (stack.length === 0) listen(true);
  stack.push(entry);
  node.setAttribute(ESCAPE_LAYER_ATTRIBUTE, '');
  focusInto(node);
  return entry;
}

function remove(entry: Layer): void {
  const at = stack.indexOf(entry);
  if (at < 0) return;
  stack.splice(at, 1);
  if (stack.length === 0) listen(false);
  if (at < stack.length) {
    // A lower layer went first (its dialog is torn down with it): the layer above returns focus
    // to this one's opener when what opened it goes away too.
    const above = stack[at];
    if (above.opener && entry.node.contains(above.opener)) above.opener = entry.opener;
    return;
  }
  const below = stack.at(-1);
  if (entry.opener?.isConnected && (!below || below.node.contains(entry.opener))) entry.opener.focus();
  else if (below) focusInto(below.node);
  else entry.opener?.focus();
}

/** Number of open layers; for tests. */
export const openLayerCount = (): number => stack.length;

/**
 * Svelte action: the element is an open layer until it leaves the page; `close` is what Escape
 * calls while it is on top.
 */
export function layer(node: HTMLElement, close: () => void): { update: (c: () => void) => void; destroy: () => void } {
  const entry = push(node, close);
  return {
    update: (c) => (entry.close = c),
    destroy: () => remove(entry),
  };
}
