// What a key press means to the knowledge panel while it is shown. Enter runs the search unless an
// overlay (save form or detail) is open, someone already handled the key, or the user is typing in
// another field. Escape is the open layer's own (the detail, the form, else the drawer).

/** Where a key press landed, as far as the rules care. */
export type KeyTarget = 'search-field' | 'text-entry' | 'other';

export interface KeyPress {
  key: string;
  shiftKey: boolean;
  /** Part of an input-method composition (Enter there confirms the composed text). */
  isComposing: boolean;
  /** Already handled by another listener. */
  defaultPrevented: boolean;
  target: KeyTarget;
}

export type KnowledgeKeyAction = 'search' | 'none';

export function knowledgeKeyAction(press: KeyPress, overlayOpen: boolean): KnowledgeKeyAction {
  if (press.defaultPrevented || press.isComposing) return 'none';
  if (press.key === 'Enter' && !press.shiftKey && !overlayOpen && press.target !== 'text-entry') return 'search';
  return 'none';
}

/** Text areas, inputs, selects and editable elements take keys of their own; the search field is ours. */
export function keyTarget(target: EventTarget | null, searchField: Element | null): KeyTarget {
  if (!(target instanceof Element)) return 'other';
  if (searchField && target === searchField) return 'search-field';
  if (target.matches('textarea, input, select')) return 'text-entry';
  if (target instanceof HTMLElement && target.isContentEditable) return 'text-entry';
  return 'other';
}

/** The rules' view of a real key event. */
export function keyPress(event: KeyboardEvent, searchField: Element | null): KeyPress {
  return {
    key: event.key,
    shiftKey: event.shiftKey,
    isComposing: event.isComposing,
    defaultPrevented: event.defaultPrevented,
    target: keyTarget(event.target, searchField),
  };
}
