// The actions a message offers; the chat panel supplies them.
import type { UiMessage } from '$lib/stores';

export interface MessageActions {
  onEdit?: (id: string) => void;
  onRegenerate?: (id: string) => void;
  onRemember?: (message: UiMessage) => void;
  onRewind?: (id: string) => void;
}
