// The latency benchmark's frame watcher, run in the operator's page (headless
// Chromium's or the console's): for every video frame whose probe pixel
// changed colour, when the browser received it, handed it to the compositor
// and expected to show it (requestVideoFrameCallback), on the wall clock (ms
// since the epoch, as Python's time.time() * 1000). The page sets
// window.latencyPc to its peer connection.
window.probe = [100, 100];
window.watchFrames = (video, report) => {
  const canvas = document.createElement('canvas');
  const g = canvas.getContext('2d', {willReadFrequently: true});
  let last = '';
  let prevRtp = null;
  const onFrame = (now, meta) => {
    const called = performance.timeOrigin + performance.now();
    if (canvas.width !== meta.width) { canvas.width = meta.width; canvas.height = meta.height; }
    g.drawImage(video, 0, 0);
    const p = g.getImageData(probe[0], probe[1], 1, 1).data;
    video.requestVideoFrameCallback(onFrame);
    const rgb = [p[0], p[1], p[2]];
    // Media time since the frame shown before (90 kHz RTP clock).
    const gap = prevRtp === null ? null : ((meta.rtpTimestamp - prevRtp) >>> 0) / 90;
    prevRtp = meta.rtpTimestamp;
    if (rgb.join() !== last) {
      last = rgb.join();
      const shown = {t: 'shown', rgb, w: meta.width, h: meta.height,
              display: performance.timeOrigin + meta.expectedDisplayTime,
              receive: meta.receiveTime ? performance.timeOrigin + meta.receiveTime : null,
              presented: performance.timeOrigin + meta.presentationTime, called, gap};
      targetDelay().then((more) => report({...shown, ...more}));
    }
  };
  video.requestVideoFrameCallback(onFrame);
};
// The browser's jitter buffer target (ms) over the frames since the last
// call (null where the browser does not report it), and its running count
// of decoded keyframes.
let lastTarget = null;
window.targetDelay = async () => {
  const s = await inboundStats();
  if (!s) return {};
  if (s.jitterBufferTargetDelay === undefined) return {target: null, keys: s.keyFramesDecoded};
  const now = {sum: s.jitterBufferTargetDelay || 0, n: s.jitterBufferEmittedCount || 0};
  const prev = lastTarget;
  lastTarget = now;
  const target = !prev || now.n === prev.n ? null : 1000 * (now.sum - prev.sum) / (now.n - prev.n);
  return {target, keys: s.keyFramesDecoded};
};
window.inboundStats = async () => {
  const stats = await latencyPc.getStats();
  for (const s of stats.values()) if (s.type === 'inbound-rtp' && s.kind === 'video') return s;
  return null;
};
