// A scriptable HTTPS registry for the update tests. Routes come from a JSON file read at every
// request, keyed by the raw request path (query included):
//   { "/path": { "status": 200, "body": "text" | "bodyHex": "00ff" | "repeat": [byte, count],
//                "pieces": n (body sent in n writes with a pause between),
//                "noLength": true (chunked, no Content-Length),
//                "breakAfter": n (announce the full length, send n bytes, destroy the socket),
//                "location": "url",
//                "stall": true (never answers, not even the head),
//                "stallAfter": n (announce the full length, send n bytes, then nothing more),
//                "trickle": [bytes, ms] (send `bytes` bytes every `ms` milliseconds) } }
// Unknown paths answer 404. Every request is appended to the log file as one JSON line
// {path, authorization, accept, host}. Prints "port N" once listening; ends when stdin closes.
// Usage: node registry_server.mjs CERT KEY ROUTES_FILE LOG_FILE
import { appendFileSync, readFileSync } from 'node:fs';
import { createServer } from 'node:https';

const [cert, key, routesFile, logFile] = process.argv.slice(2);
const pause = (ms) => new Promise((r) => setTimeout(r, ms));

function bodyOf(route) {
    if (route.bodyHex !== undefined) return Buffer.from(route.bodyHex, 'hex');
    if (route.repeat !== undefined) return Buffer.alloc(route.repeat[1], route.repeat[0]);
    return Buffer.from(route.body ?? '', 'utf8');
}

const server = createServer({ cert: readFileSync(cert), key: readFileSync(key) }, async (req, res) => {
    appendFileSync(logFile, JSON.stringify({
        path: req.url,
        authorization: req.headers.authorization ?? null,
        accept: req.headers.accept ?? null,
        host: req.headers.host ?? null,
    }) + '\n');
    const routes = JSON.parse(readFileSync(routesFile, 'utf8')) ?? {};
    const route = Object.hasOwn(routes, req.url) ? routes[req.url] : undefined;
    if (!route) {
        res.writeHead(404, { 'Content-Length': 9 });
        res.end('not found');
        return;
    }
    if (route.stall) return;  // the request stays open without an answer
    const headers = {};
    if (route.location) headers.Location = route.location;
    const body = bodyOf(route);
    if (!route.noLength) headers['Content-Length'] = body.length;
    res.writeHead(route.status ?? 200, headers);
    if (route.breakAfter !== undefined) {
        res.write(body.subarray(0, route.breakAfter));
        await pause(50);
        res.socket.destroy();
        return;
    }
    if (route.stallAfter !== undefined) {
        res.write(body.subarray(0, route.stallAfter));
        return;
    }
    if (route.trickle !== undefined) {
        const [step, every] = route.trickle;
        for (let at = 0; at < body.length && !res.destroyed; at += step) {
            res.write(body.subarray(at, at + step));
            await pause(every);
        }
        res.end();
        return;
    }
    const pieces = Math.max(1, route.pieces ?? 1);
    const size = Math.ceil(body.length / pieces);
    for (let i = 0; i < pieces && body.length > 0; i++) {
        res.write(body.subarray(i * size, (i + 1) * size));
        if (i + 1 < pieces) await pause(30);
    }
    res.end();
});
server.listen(0, '127.0.0.1', () => process.stdout.write(`port ${server.address().port}\n`));
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
