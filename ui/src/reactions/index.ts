// The reactions of a window to the agent's tool calls and to new sessions: hook events, knowledge
// hints, issue detection and error tracking (three occurrences of one error become a knowledge-base
// entry), and the proactive session hints. Backend writes come only from the window that writes the
// turn; tool hints only fill this window's store and run everywhere except the presentation window.

import { invoke } from '$lib/bridge';
import type { ToolEndPayload, ToolStartPayload } from '$lib/bridge';
import { activeKnowledgeHints, recordMonitorEvent } from '$lib/stores';
import type { KnowledgeEntry } from '$lib/stores';
import { registerTurnReactions } from '$lib/stores/reactions';
import { computeErrorHash } from './errorHash';

export { computeErrorHash } from './errorHash';

const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

function fireHook(event: string, summary: unknown, failureLog: string): Promise<void> {
  return invoke('fire_hook', { event, summary: JSON.stringify(summary) }).then(
    () => undefined,
    (err) => console.warn(failureLog, errorText(err)),
  );
}

/** Counts a failed tool's error; at the third occurrence without an entry it becomes one. */
export async function trackToolError(output: string, tool: string): Promise<void> {
  try {
    const errorHash = computeErrorHash(output);
    const errorMessage = output.slice(0, 1000);
    const [count, kb] = await invoke('track_error', { errorHash, errorMessage, tool });
    console.log(`📊 Fehler-Tracking: ${errorHash} → ${count}x (KB: ${kb ?? 'noch nicht'})`);
    if (count >= 3 && kb == null) {
      console.log(`🆕 Auto-Pattern: Fehler ${count}x aufgetreten, speichere in KB...`);
      const id = await invoke('auto_save_error_pattern', { errorHash, errorMessage, tool, occurrenceCount: count });
      await invoke('set_error_kb_pattern', { errorHash, kbPatternId: id });
      recordMonitorEvent('hook', `Auto-Pattern erstellt: KB #${id} (${count}x ${tool})`, {
        errorHash,
        kbId: id,
        occurrenceCount: count,
        tool,
      });
    }
  } catch (err) {
    console.warn('Fehler-Tracking fehlgeschlagen:', errorText(err));
  }
}

async function detectIssue(output: string, tool: string, toolId: string | undefined): Promise<void> {
  try {
    const pattern = await invoke('detect_issue', { errorMessage: output, context: tool });
    if (!pattern) return;
    console.log('🔍 Bekanntes Problem erkannt:', pattern.name);
    recordMonitorEvent('error', `Bekanntes Problem: ${pattern.name}`, {
      patternId: pattern.id,
      beschreibung: pattern.description,
      loesung: pattern.new_approach,
      toolId,
      tool,
      fehlerAuszug: output.slice(0, 200),
    });
  } catch (err) {
    console.warn('Pattern-Detektion fehlgeschlagen:', errorText(err));
  }
}

async function loadSessionHints(): Promise<void> {
  try {
    const hints = await invoke('get_session_hints', { projectName: null });
    if (typeof hints !== 'string' || hints === '') return;
    console.log('📋 Proaktive Session-Hints geladen:', hints.length);
    recordMonitorEvent('hook', `Proaktive KB-Hints geladen (~${Math.ceil(hints.length / 4)} Token)`, { hintSize: hints.length });
  } catch (err) {
    console.warn('Proaktive Session-Hints nicht verfügbar:', errorText(err));
  }
}

async function loadToolHints(p: ToolStartPayload): Promise<void> {
  const input = p?.input && typeof p.input === 'object' && !Array.isArray(p.input) ? p.input : null;
  const raw = input ? (input.command ?? input.file_path) : undefined;
  const command = typeof raw === 'string' ? raw : null;
  try {
    const hints = await invoke('get_tool_hints', { tool: p?.tool || 'unknown', command });
    if (Array.isArray(hints) && hints.length > 0) {
      activeKnowledgeHints.set(hints as KnowledgeEntry[]);
      console.log('💡 Wissens-Hints geladen:', hints.map((h) => h.title).join(', '));
    }
  } catch (err) {
    console.warn('Wissens-Hints nicht verfügbar:', errorText(err));
  }
}

/** Plugs the reactions into the event wiring of this window; returns the function that removes them. */
export function installTurnReactions(options: { presentation: boolean }): () => void {
  return registerTurnReactions({
    sessionCreated(payload, ctx) {
      if (!ctx.writes) return;
      void fireHook('SessionStart', { sessionId: payload.id }, 'Hook session-start fehlgeschlagen:');
      void loadSessionHints();
    },
    async toolStarted(p, ctx) {
      if (ctx.writes) {
        void fireHook('PreToolUse', { tool: p?.tool || 'unknown', input: p?.input ?? {} }, 'Hook pre-tool-use fehlgeschlagen:');
      }
      if (!options.presentation) await loadToolHints(p);
    },
    toolEnded(p: ToolEndPayload, ctx) {
      if (!ctx.writes) return;
      const tool = p?.tool || 'unknown';
      const output = typeof p?.output === 'string' ? p.output : '';
      void fireHook(
        'PostToolUse',
        { tool, success: p?.success === true, hasOutput: output !== '' },
        'Hook post-tool-use fehlgeschlagen:',
      );
      if (p?.success !== true && output !== '') {
        void detectIssue(output, tool, p?.id);
        void trackToolError(output, tool);
      }
    },
  });
}
