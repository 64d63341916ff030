// Operator peer in headless Chromium (driven with playwright-core), speaking
// the same JSON lines as peer_aiortc.py: offer/ice in; answer, ice, state,
// channel, track (with its stream ids) and decoded-frame reports out.
const { runPeer } = require('./chromium');

const PAGE = `
window.pc = new RTCPeerConnection();
pc.onicecandidate = (e) => { if (e.candidate) report({t: 'ice', candidate: e.candidate.toJSON()}); };
pc.onconnectionstatechange = () => report({t: 'state', state: pc.connectionState});
pc.ondatachannel = (e) => {
  const ch = e.channel;
  const opened = () => report({t: 'channel', label: ch.label, state: ch.readyState});
  if (ch.readyState === 'open') opened(); else ch.onopen = opened;
};
pc.ontrack = (e) => {
  report({t: 'track', kind: e.track.kind, streams: e.streams.map((s) => s.id)});
  const video = document.createElement('video');
  video.muted = true; video.autoplay = true; video.playsInline = true;
  video.srcObject = new MediaStream([e.track]);
  document.body.appendChild(video);
  video.play();
  const canvas = document.createElement('canvas');
  let last = '';
  setInterval(() => {
    if (!video.videoWidth) return;
    canvas.width = video.videoWidth; canvas.height = video.videoHeight;
    const g = canvas.getContext('2d', {willReadFrequently: true});
    g.drawImage(video, 0, 0);
    const p = g.getImageData(canvas.width >> 1, canvas.height >> 1, 1, 1).data;
    const rgb = [p[0], p[1], p[2]];
    if (rgb.join() !== last) { last = rgb.join(); report({t: 'frame', rgb, w: canvas.width, h: canvas.height}); }
  }, 100);
};
`;

runPeer(PAGE);
