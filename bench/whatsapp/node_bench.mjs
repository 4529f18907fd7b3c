// The same measurement with the npm package whatsapp-chat-parser, which
// run.sh installs into a folder under build/ (never into the source tree):
// the time of parseString alone, with attachment parsing on, the text
// already decoded in memory; with a digest file, the message count and
// every 1000th message in the form of whatsapp_bench's digest.
//
//   node node_bench.mjs NODE_MODULES CHAT.txt [DIGEST]
import { readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { resourceUsage } from 'node:process';
import { resolve } from 'node:path';

const [, , modulesDir, file, digest] = process.argv;
const require = createRequire(resolve(modulesDir) + '/');
const parser = require('whatsapp-chat-parser');
const parseString = parser.parseString ?? parser.default?.parseString;

const text = readFileSync(file, 'utf8');
const bytes = Buffer.byteLength(text, 'utf8');
const rssBefore = resourceUsage().maxRSS / 1024;
const t0 = process.hrtime.bigint();
const messages = parseString(text, { parseAttachments: true });
const t1 = process.hrtime.bigint();
const secs = Number(t1 - t0) / 1e9;
const mb = bytes / 1e6;
console.log(
  `node     ${mb.toFixed(1).padStart(8)} MB  ${String(messages.length).padStart(8)} messages  ${secs.toFixed(3).padStart(6)} s` +
    `  ${(mb / secs).toFixed(1).padStart(8)} MB/s  peak RSS ${(resourceUsage().maxRSS / 1024).toFixed(1).padStart(7)} MB` +
    ` (text loaded: ${rssBefore.toFixed(1)} MB)`,
);
console.log(`parse_seconds=${secs.toFixed(6)}`);

if (digest) {
  const two = (n) => String(n).padStart(2, '0');
  const esc = (s) => s.replace(/\\/g, '\\\\').replace(/\n/g, '\\n').replace(/\t/g, '\\t');
  const out = [`count\t${messages.length}`];
  for (let i = 0; i < messages.length; i += 1000) {
    const m = messages[i];
    const d = m.date;  // local time; pairs.py runs both sides with TZ=UTC
    const when = `${String(d.getFullYear()).padStart(4, '0')}-${two(d.getMonth() + 1)}-${two(d.getDate())}` +
      `T${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
    const kind = m.attachment ? 'file' : m.author === null ? 'system' : 'text';
    const body = m.attachment ? m.attachment.fileName : m.message;
    out.push(`${i}\t${when}\t${esc(m.author ?? '')}\t${kind}\t${esc(body)}`);
  }
  writeFileSync(digest, out.join('\n') + '\n');
}
