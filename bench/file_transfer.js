// File-transfer benchmark, run by file_transfer.sh inside a loopback-only
// network namespace. Measures, for a 64 MiB file over a "file" data channel:
//  - agent: the program's file task on webrtcbin (file_transfer_agent) against
//    headless Chromium as the operator: upload ("put", 16 KiB chunks, "put-end"
//    until "saved") and download ("get" until "get-done");
//  - anchor: the same bytes between two Chromium peer connections in one page,
//    each way, with the same chunk size and queue threshold.
// Prints one JSON line with MB/s (10^6 bytes per second) per run and the
// medians.
const { launch, answerOffer, addCandidate } = require('../tests/e2e/chromium');
const { spawn } = require('child_process');
const readline = require('readline');

const [agentPath, offeredPath, runsArg] = process.argv.slice(2);
const RUNS = Number(runsArg || 3);
const SIZE = 64 * 1024 * 1024;
const CHUNK = 16384;
const THRESHOLD = 1048576;

const log = (...a) => process.stderr.write('[bench] ' + a.join(' ') + '\n');
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// Page helpers: a sender that keeps at most THRESHOLD bytes queued, and a
// receiver that counts bytes.
const PAGE = `
window.pump = async (ch, total, CHUNK, THRESHOLD) => {
  ch.bufferedAmountLowThreshold = THRESHOLD;
  const buf = new Uint8Array(CHUNK);
  for (let i = 0; i < CHUNK; ++i) buf[i] = (i * 7) & 255;
  let sent = 0;
  while (sent < total) {
    if (ch.bufferedAmount > THRESHOLD)
      await new Promise((r) => ch.addEventListener('bufferedamountlow', r, { once: true }));
    const n = Math.min(CHUNK, total - sent);
    ch.send(n === CHUNK ? buf : buf.subarray(0, n));
    sent += n;
  }
};
window.opened = (ch) => new Promise((r) => { if (ch.readyState === 'open') r(); else ch.onopen = () => r(); });

window.anchorSetup = async () => {
  const a = new RTCPeerConnection(), b = new RTCPeerConnection();
  a.onicecandidate = (e) => e.candidate && b.addIceCandidate(e.candidate);
  b.onicecandidate = (e) => e.candidate && a.addIceCandidate(e.candidate);
  const chA = a.createDataChannel('file');
  const gotB = new Promise((r) => { b.ondatachannel = (e) => r(e.channel); });
  await a.setLocalDescription(await a.createOffer());
  await b.setRemoteDescription(a.localDescription);
  await b.setLocalDescription(await b.createAnswer());
  await a.setRemoteDescription(b.localDescription);
  const chB = await gotB;
  await opened(chA); await opened(chB);
  chA.binaryType = chB.binaryType = 'arraybuffer';
  window.anchor = { a, b, chA, chB };
};
window.anchorRun = async (fromA, SIZE, CHUNK, THRESHOLD) => {
  const from = fromA ? anchor.chA : anchor.chB, to = fromA ? anchor.chB : anchor.chA;
  let got = 0;
  const done = new Promise((r) => { to.onmessage = (e) => { got += e.data.byteLength; if (got >= SIZE) r(); }; });
  const t0 = performance.now();
  await pump(from, SIZE, CHUNK, THRESHOLD);
  await done;
  return performance.now() - t0;
};

window.agentSetup = () => {
  window.pc = new RTCPeerConnection();
  pc.onicecandidate = (e) => { if (e.candidate) report({ t: 'ice', candidate: e.candidate.toJSON() }); };
  window.fileChannel = new Promise((r) => {
    pc.ondatachannel = (e) => { if (e.channel.label === 'file') opened(e.channel).then(() => r(e.channel)); };
  });
};
// Waits for the first text message of type t, counting binary bytes meanwhile.
const until = (ch, t, counter) => new Promise((r) => {
  ch.onmessage = (e) => {
    if (typeof e.data !== 'string') { counter.bytes += e.data.byteLength; return; }
    const m = JSON.parse(e.data);
    if (m.t === t) r(m);
  };
});
window.agentUpload = async (n, SIZE, CHUNK, THRESHOLD) => {
  const ch = await fileChannel;
  ch.binaryType = 'arraybuffer';
  const saved = until(ch, 'saved', { bytes: 0 });
  const t0 = performance.now();
  ch.send(JSON.stringify({ t: 'put', id: 'u' + n, name: 'upload.bin', size: SIZE }));
  await pump(ch, SIZE, CHUNK, THRESHOLD);
  ch.send(JSON.stringify({ t: 'put-end' }));
  await saved;
  return performance.now() - t0;
};
window.agentDownload = async () => {
  const ch = await fileChannel;
  ch.binaryType = 'arraybuffer';
  const counter = { bytes: 0 };
  const done = until(ch, 'get-done', counter);
  const t0 = performance.now();
  ch.send(JSON.stringify({ t: 'get' }));
  await done;
  return { ms: performance.now() - t0, bytes: counter.bytes };
};
`;

const mbps = (ms) => SIZE / 1e6 / (ms / 1000);

(async () => {
  const browser = await launch();
  const page = await browser.newPage();
  await page.exposeFunction('report', (obj) => agentIn(obj));
  await page.setContent('<html><body></body></html>');
  await page.evaluate(PAGE);

  // Anchor: Chromium to Chromium.
  await page.evaluate(() => anchorSetup());
  const anchor = { upload: [], download: [] };
  for (let i = 0; i < RUNS; ++i) {
    // "upload" is operator to agent; either end is Chromium here.
    anchor.upload.push(mbps(await page.evaluate(([s, c, t]) => anchorRun(true, s, c, t), [SIZE, CHUNK, THRESHOLD])));
    anchor.download.push(mbps(await page.evaluate(([s, c, t]) => anchorRun(false, s, c, t), [SIZE, CHUNK, THRESHOLD])));
  }
  log('anchor', JSON.stringify(anchor));

  // Agent: webrtcbin with the program's file task.
  const agent = spawn(agentPath, [offeredPath], { stdio: ['pipe', 'pipe', 'inherit'] });
  const agentIn = (obj) => agent.stdin.write(JSON.stringify(obj) + '\n');
  await page.evaluate(() => agentSetup());
  const connected = new Promise((resolve) => {
    const lines = readline.createInterface({ input: agent.stdout });
    lines.on('line', async (line) => {
      const msg = JSON.parse(line);
      if (msg.t === 'offer') {
        agentIn({ t: 'answer', sdp: await answerOffer(page, msg.sdp) });
      } else if (msg.t === 'ice') {
        await addCandidate(page, msg.candidate);
      } else if (msg.t === 'connected') {
        resolve();
      }
    });
  });
  await connected;
  log('agent connected');
  const result = { upload: [], download: [] };
  for (let i = 0; i < RUNS; ++i) {
    result.upload.push(mbps(await page.evaluate(([n, s, c, t]) => agentUpload(n, s, c, t), [i, SIZE, CHUNK, THRESHOLD])));
    log('upload', i, result.upload[i].toFixed(2), 'MB/s');
    const d = await page.evaluate(() => agentDownload());
    if (d.bytes !== SIZE) throw new Error(`download brought ${d.bytes} bytes`);
    result.download.push(mbps(d.ms));
    log('download', i, result.download[i].toFixed(2), 'MB/s');
  }
  log('agent', JSON.stringify(result));
  agentIn({ t: 'bye' });

  const summary = {
    file_mib: SIZE / 1048576, runs: RUNS,
    agent_upload_mbps: median(result.upload), agent_download_mbps: median(result.download),
    anchor_upload_mbps: median(anchor.upload), anchor_download_mbps: median(anchor.download),
  };
  summary.upload_ratio = summary.agent_upload_mbps / summary.anchor_upload_mbps;
  summary.download_ratio = summary.agent_download_mbps / summary.anchor_download_mbps;
  for (const k of Object.keys(summary)) if (typeof summary[k] === 'number') summary[k] = Math.round(summary[k] * 100) / 100;
  process.stdout.write(JSON.stringify({ runs: { agent: result, anchor }, summary }) + '\n');
  await browser.close();
  await new Promise((r) => agent.once('exit', r));
})().catch((e) => { process.stderr.write(String(e.stack || e) + '\n'); process.exit(1); });
