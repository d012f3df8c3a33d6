// Compile-time checks of the bridge's typed maps, run by the type check (npm run check):
// every line marked @ts-expect-error must stay an error.
import { emit, invoke, listen } from '$lib/bridge';

export async function typedCalls(): Promise<void> {
  const version: string = await invoke('get_current_version');
  const picked: string | null = await invoke('plugin:dialog|open', { directory: true, multiple: false });
  await emit('session-created', { id: version });
  await emit('focus-chat-input');
  await listen('navigate-tab', (e) => {
    const tab: string = e.payload.tab;
    void tab;
  });
  void picked;

  // @ts-expect-error unknown command
  await invoke('get_current_versio');
  // @ts-expect-error a command without arguments takes none
  await invoke('get_current_version', { verbose: true });
  // @ts-expect-error required arguments cannot be left out
  await invoke('plugin:shell|open');
  // @ts-expect-error wrong argument type
  await invoke('plugin:shell|open', { path: 42 });
  // @ts-expect-error the reply is a string
  const wrong: number = await invoke('get_current_version');
  void wrong;
  // @ts-expect-error unknown event
  await emit('session-createdd', { id: 'x' });
  // @ts-expect-error an event with a payload needs it
  await emit('session-created');
  // @ts-expect-error payload shape is checked
  await emit('navigate-tab', { panel: 'right' });
}
