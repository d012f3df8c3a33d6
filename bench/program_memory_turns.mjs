// Benchmark: the program process's memory over many chat turns. The real program runs under Xvfb
// with the stand-in daemon; every turn is typed into the chat input and sent with Enter (real key
// events through WebDriver), and the next one starts once the turn is over (the daemon's
// "all-stopped" has reached the page and the stop button is gone). All turns go to one session, as
// in a long working day. Every `every` turns it samples the program process (not its web
// processes) from /proc: RSS and private memory (smaps_rollup), the main heap mapping ([heap]) and
// the other anonymous mappings (the malloc arenas of worker threads, thread stacks), threads and
// descriptors; the web process's RSS beside it. It prints the table and the growth per turn over the
// first and the second half of the run: memory kept per turn keeps growing in the second half,
// what levels off does not.
//
//   VELMORA_BIN=build/release/velmora node bench/program_memory_turns.mjs [turns] [every]
//     turns  number of turns (default 1000); every  turns between samples (default 100)
//   VELMORA_BENCH_HEAPTRACK=FILE   runs the program as `heaptrack -o FILE velmora` (FILE.zst is the
//                                  profile; read it with heaptrack_print FILE.zst)
//   VELMORA_BENCH_ARENA_MAX=N      runs the program (and the processes it starts) with at most N
//                                  malloc arenas (GLIBC_TUNABLES=glibc.malloc.arena_max=N), to tell
//                                  fragmentation of the worker threads' arenas from memory kept
//   VELMORA_BENCH_INPUT=page       sends every turn without key events: the text is set in the
//                                  input and the send button clicked from the page. What the program
//                                  keeps per turn then shows apart from what WebKit keeps per key
//                                  event (the typed turns are about 75 key presses each)
//   VELMORA_BENCH_INPUT=keys       the other half: each "turn" only types its text (real key events)
//                                  into a button laid over the page, nothing is sent or edited
import { readFileSync, readdirSync } from 'node:fs';
import { launchWithStandIn } from '../tests/e2e/lib/stand_in.mjs';
import { until } from '../tests/e2e/lib/until.mjs';

const TURNS = Number(process.argv[2] || 1000);
const EVERY = Number(process.argv[3] || 100);
const TURN_TIMEOUT = 60_000;
const ENTER = '\uE007';
const heaptrack = process.env.VELMORA_BENCH_HEAPTRACK || null;
const arenaMax = process.env.VELMORA_BENCH_ARENA_MAX || null;
const input = process.env.VELMORA_BENCH_INPUT || 'typed';
if (!['typed', 'page', 'keys'].includes(input)) {
  console.error('VELMORA_BENCH_INPUT: typed, page oder keys');
  process.exit(2);
}
const byPage = input === 'page';
if (!Number.isSafeInteger(TURNS) || TURNS < 2 || !Number.isSafeInteger(EVERY) || EVERY < 1) {
  console.error('Aufruf: node bench/program_memory_turns.mjs [Turns ≥ 2] [Turns je Messung ≥ 1]');
  process.exit(2);
}

const kib = (text, key) => Number((text.match(new RegExp(`^${key}:\\s+(\\d+) kB$`, 'm')) || [])[1] || 0);

// One sample of the program process; the mappings of /proc/PID/smaps are summed by kind.
function sample(app, turns) {
  const pid = app.programPid();
  if (pid === null) throw new Error(`das Programm läuft nicht mehr (nach ${turns} Turns)`);
  const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  let heap = 0;
  let otherAnon = 0;
  let current = null;
  for (const line of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    const head = line.match(/^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \d+\s*(.*)$/);
    if (head) {
      current = head[1] === '[heap]' ? 'heap' : head[1] === '' ? 'anon' : null;
      continue;
    }
    const rss = line.match(/^Rss:\s+(\d+) kB$/);
    if (rss && current === 'heap') heap += Number(rss[1]);
    else if (rss && current === 'anon') otherAnon += Number(rss[1]);
  }
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const web = app.processTree().filter((p) => /^WebKitWebProces/.test(p.name)).reduce((s, p) => s + p.rssKiB, 0);
  return {
    turns,
    rss: kib(rollup, 'Rss'),
    private: kib(rollup, 'Private_Clean') + kib(rollup, 'Private_Dirty'),
    heap,
    otherAnon,
    threads: Number((status.match(/^Threads:\s+(\d+)$/m) || [])[1] || 0),
    fds: readdirSync(`/proc/${pid}/fd`).length,
    web,
  };
}

// The page counts the turns that ended; a turn is over once its "all-stopped" arrived and the
// stop button is gone (the page has taken the answer in).
// When the driver refuses the keys (the input not interactable for a moment), the turn goes through
// the page's own send path instead: the text into the input, then the send button; the first such
// refusal is printed with what the page showed.
let refused = 0;
async function sendByPage(app, text) {
  await app.execute((text) => {
    const input = document.querySelector('[data-testid="chat-input"]');
    input.value = text;
    input.dispatchEvent(new Event('input', { bubbles: true }));
    document.querySelector('[data-testid="send"]').click();
  }, text);
}

async function runTurn(app, n) {
  const text = `Frage ${n}: Wie lese ich die Zeile ${n} aus dem Puffer, ohne sie zu kopieren?`;
  if (input === 'keys') {
    await app.execute(() => {
      if (document.getElementById('bench-keys')) return;
      const target = Object.assign(document.createElement('button'), { id: 'bench-keys', textContent: 'Tasten' });
      target.style = 'position:fixed;left:0;top:0;z-index:2147483647';
      document.body.append(target);
    });
    await app.type('#bench-keys', text);
    return;
  }
  if (byPage) {
    await sendByPage(app, text);
  } else {
    try {
      await app.type('[data-testid="chat-input"]', text + ENTER);
    } catch (e) {
      if (e.webdriverError !== 'element not interactable') throw e;
      if (refused++ === 0) {
        const page = await app.execute(() => {
          const input = document.querySelector('[data-testid="chat-input"]');
          const r = input.getBoundingClientRect();
          return { rect: [r.x, r.y, r.width, r.height], disabled: input.disabled, active: document.activeElement?.outerHTML.slice(0, 200),
            dialogs: [...document.querySelectorAll('[role="dialog"]')].map((d) => d.getAttribute('aria-label')), viewport: [innerWidth, innerHeight] };
        });
        console.error(`Turn ${n}: Eingabe nicht bedienbar (${e.message.split(': ').at(-1)}); Seite: ${JSON.stringify(page)}`);
      }
      await sendByPage(app, text);
    }
  }
  await until(`Turn ${n} beendet`, () => app.execute((n) => window.__turnsOver >= n && !document.querySelector('[aria-label="Aktive Agents stoppen"]'), n), TURN_TIMEOUT, 10);
  // A long conversation is offered compaction once; the user declines ("Später") and goes on.
  const offered = await app.execute(() => {
    const dialog = document.querySelector('[data-testid="compaction-dialog"]');
    const later = dialog && [...dialog.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Später');
    later?.click();
    return Boolean(later);
  });
  if (offered) console.error(`Turn ${n}: Kompaktieren angeboten, „Später“ gewählt`);
}

// Under heaptrack the profile is complete only once heaptrack's own processes have ended: the
// session is closed here and they are waited for before the harness cleans up.
async function endProfiledRun(app) {
  const profiler = () =>
    readdirSync('/proc').filter((e) => /^\d+$/.test(e)).filter((e) => {
      try {
        const cmd = readFileSync(`/proc/${e}/cmdline`, 'utf8');
        const env = readFileSync(`/proc/${e}/environ`, 'utf8').split('\0');
        return /heaptrack/.test(cmd) && env.includes(`HOME=${app.home}`);
      } catch {
        return false;
      }
    });
  await app.invoke('stop_bridge_daemon').catch(() => {});
  await app.webdriver('DELETE', '').catch(() => {});
  await until('heaptrack hat das Profil geschrieben', () => profiler().length === 0, 10 * 60_000, 500);
}

const env = {};
if (arenaMax) env.GLIBC_TUNABLES = `glibc.malloc.arena_max=${arenaMax}`;
const run = await launchWithStandIn({ env, wrapper: heaptrack ? ['heaptrack', '-o', heaptrack] : undefined, timeoutMs: 120_000 });
const { app } = run;
const samples = [];
const started = Date.now();
try {
  await app.execute(async () => {
    window.__turnsOver = 0;
    await window.__VELMORA__.event.listen('all-stopped', () => window.__turnsOver++);
  });
  // The first turn makes the session and starts what a first turn starts: the samples begin after it.
  await runTurn(app, 1);
  samples.push(sample(app, 1));
  for (let n = 2; n <= TURNS; n++) {
    await runTurn(app, n);
    if (n % EVERY === 0 || n === TURNS) {
      samples.push(sample(app, n));
      const s = samples.at(-1);
      console.error(`… ${n} Turns, RSS ${(s.rss / 1024).toFixed(1)} MiB, ${((Date.now() - started) / 1000).toFixed(0)} s`);
    }
  }
  if (heaptrack) await endProfiledRun(app);
} finally {
  await run.quit();
}

const mib = (k) => (k / 1024).toFixed(1).padStart(7);
const delta = (k) => `${k >= 0 ? '+' : ''}${(k / 1024).toFixed(2)}`.padStart(7);
console.log(`Programmspeicher über ${TURNS} Turns (${((Date.now() - started) / 60_000).toFixed(1)} min)` +
  `${byPage ? ', ohne Tastenereignisse (Senden aus der Seite)' : input === 'keys' ? ', nur Tastenereignisse (nichts gesendet)' : ''}${heaptrack ? ', unter heaptrack' : ''}${arenaMax ? `, arena_max=${arenaMax}` : ''}` +
  `${refused ? `; ${refused} Turns über den Senden-Knopf (Tasten abgewiesen)` : ''}`);
console.log(' Turns |   RSS MiB |  privat MiB | [heap] MiB | anonym MiB | Threads | FDs | Web-RSS MiB');
let prev = null;
for (const s of samples) {
  const d = (key) => (prev ? delta(s[key] - prev[key]) : '       ');
  console.log(`${String(s.turns).padStart(6)} | ${mib(s.rss)} ${d('rss')} | ${mib(s.private)} ${d('private')} | ${mib(s.heap)} | ${mib(s.otherAnon)} | ` +
    `${String(s.threads).padStart(7)} | ${String(s.fds).padStart(3)} | ${mib(s.web)}`);
  prev = s;
}
// Growth per turn over each half, between the samples nearest the start, the middle and the end.
const first = samples[0];
const last = samples.at(-1);
const middle = samples.reduce((best, s) => (Math.abs(s.turns - (first.turns + last.turns) / 2) < Math.abs(best.turns - (first.turns + last.turns) / 2) ? s : best), first);
const perTurn = (a, b, key) => (b.turns > a.turns ? ((b[key] - a[key]) / (b.turns - a.turns)).toFixed(2) : '-');
for (const [name, a, b] of [['erste Hälfte', first, middle], ['zweite Hälfte', middle, last]]) {
  console.log(`Wachstum je Turn, ${name} (Turn ${a.turns}–${b.turns}): RSS ${perTurn(a, b, 'rss')} KiB, privat ${perTurn(a, b, 'private')} KiB, ` +
    `[heap] ${perTurn(a, b, 'heap')} KiB, anonym ${perTurn(a, b, 'otherAnon')} KiB`);
}
