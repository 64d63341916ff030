// Operator peer for the latency benchmark: headless Chromium, with the frame
// watcher of frames.js on the video it receives.
// JSON lines: offer/ice/probe/stats/clock in; answer/ice/state/shown/stats/clock out.
const fs = require('fs');
const path = require('path');
const { runPeer } = require('../../tests/e2e/chromium');

const PAGE = fs.readFileSync(path.join(__dirname, 'frames.js'), 'utf8') + `
window.pc = window.latencyPc = new RTCPeerConnection();
pc.onicecandidate = (e) => { if (e.candidate) report({t: 'ice', candidate: e.candidate.toJSON()}); };
pc.onconnectionstatechange = () => report({t: 'state', state: pc.connectionState});
pc.ondatachannel = () => {};
pc.ontrack = (e) => {
  const video = document.createElement('video');
  video.muted = true; video.autoplay = true; video.playsInline = true;
  video.srcObject = e.streams[0] || new MediaStream([e.track]);
  document.body.appendChild(video);
  video.play();
  watchFrames(video, report);
};
`;

runPeer(PAGE, {
  probe: (page, msg) => page.evaluate((p) => { window.probe = p; }, msg.at),
  stats: async (page) => ({ t: 'stats', stats: await page.evaluate(() => inboundStats()) }),
  clock: async (page) => ({ t: 'clock', now: await page.evaluate(() => performance.timeOrigin + performance.now()) }),
});
