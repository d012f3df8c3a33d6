// The typed map of every command the UI calls: name → argument object and reply.
// Add one entry per command as its backend lands; `invoke` checks names, arguments and replies
// against this map at compile time. Arguments use camelCase keys, replies snake_case keys.

/** Arguments of a command that takes none. */
export type NoArgs = Record<string, never>;

/** Commands answered by the backend's dispatcher. */
export interface Commands {
  /** The build stamp, "YYYYMMDD-HHMM". */
  get_current_version: { args: NoArgs; reply: string };
}

/** Options of the native directory picker. */
export interface DirectoryPickerOptions {
  /** Window title of the dialog. */
  title?: string;
  /** Directory the dialog starts in. */
  defaultPath?: string;
}

/** Commands the native shell answers itself (never the dispatcher). */
export interface PluginCommands {
  /** Broadcasts an event to every window, the sender included. */
  'plugin:event|emit': { args: { event: string; payload: unknown }; reply: null };
  /** Native file dialog; with `directory: true, multiple: false` one directory or null when cancelled. */
  'plugin:dialog|open': {
    args: DirectoryPickerOptions & { directory: boolean; multiple: boolean };
    reply: string | null;
  };
  /** Native message box; resolves once the user closed it. */
  'plugin:dialog|message': {
    args: { message: string; title?: string };
    reply: null;
  };
  /** Opens an http(s), mailto or tel URL with the desktop's default program. */
  'plugin:shell|open': { args: { path: string }; reply: null };
}

export type AllCommands = Commands & PluginCommands;
export type CommandName = keyof AllCommands;
export type CommandArgs<K extends CommandName> = AllCommands[K]['args'];
export type CommandReply<K extends CommandName> = AllCommands[K]['reply'];
