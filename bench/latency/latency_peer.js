// Operator peer for the latency benchmark: headless Chromium that reports,
// for every video frame whose probe pixel changed colour, when the browser
// received it and when it expected to show it (requestVideoFrameCallback),
// on the wall clock (ms since the epoch, as Python's time.time() * 1000).
// JSON lines: offer/ice/probe/stats in; answer/ice/state/shown/stats out.
const { launch, answerOffer, addCandidate } = require('../../tests/e2e/chromium');
const readline = require('readline');

const emit = (obj) => process.stdout.write(JSON.stringify(obj) + '\n');

const PAGE = `
window.probe = [100, 100];
window.pc = new RTCPeerConnection();
pc.onicecandidate = (e) => { if (e.candidate) report({t: 'ice', candidate: e.candidate.toJSON()}); };
pc.onconnectionstatechange = () => report({t: 'state', state: pc.connectionState});
pc.ondatachannel = () => {};
pc.ontrack = (e) => {
  const video = document.createElement('video');
  video.muted = true; video.autoplay = true; video.playsInline = true;
  video.srcObject = e.streams[0] || new MediaStream([e.track]);
  document.body.appendChild(video);
  video.play();
  const canvas = document.createElement('canvas');
  const g = canvas.getContext('2d', {willReadFrequently: true});
  let last = '';
  const onFrame = (now, meta) => {
    if (canvas.width !== meta.width) { canvas.width = meta.width; canvas.height = meta.height; }
    g.drawImage(video, 0, 0);
    const p = g.getImageData(probe[0], probe[1], 1, 1).data;
    const rgb = [p[0], p[1], p[2]];
    if (rgb.join() !== last) {
      last = rgb.join();
      report({t: 'shown', rgb, w: meta.width, h: meta.height,
              display: performance.timeOrigin + meta.expectedDisplayTime,
              receive: meta.receiveTime ? performance.timeOrigin + meta.receiveTime : null});
    }
    video.requestVideoFrameCallback(onFrame);
  };
  video.requestVideoFrameCallback(onFrame);
};
window.inboundStats = async () => {
  const stats = await pc.getStats();
  for (const s of stats.values()) if (s.type === 'inbound-rtp' && s.kind === 'video') return s;
  return null;
};
`;

(async () => {
  const browser = await launch();
  const page = await browser.newPage();
  await page.exposeFunction('report', (obj) => emit(obj));
  await page.setContent('<html><body></body></html>');
  await page.evaluate(PAGE);
  const lines = readline.createInterface({ input: process.stdin });
  for await (const line of lines) {
    const msg = JSON.parse(line);
    if (msg.t === 'offer') {
      emit({ t: 'answer', sdp: await answerOffer(page, msg.sdp) });
    } else if (msg.t === 'ice') {
      await addCandidate(page, msg.candidate);
    } else if (msg.t === 'probe') {
      await page.evaluate((p) => { window.probe = p; }, msg.at);
    } else if (msg.t === 'stats') {
      emit({ t: 'stats', stats: await page.evaluate(() => inboundStats()) });
    }
  }
  await browser.close();
})().catch((e) => { process.stderr.write(String(e.stack || e) + '\n'); process.exit(1); });
