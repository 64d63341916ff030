// The operator in headless Chromium on the stand-in server's operator page
// (tools/operator_page/), driven with playwright-core. Commands come in as JSON
// lines on stdin: {"t":"connect","id":ID,"password":P} and {"t":"hangup"} and {"t":"close"}; the
// page's state, the agent's messages and the decoded video's centre pixel go
// out as JSON lines on stdout, after {"t":"ready"}.
const { launch } = require('./chromium');
const readline = require('readline');

const [url] = process.argv.slice(2);
const emit = (obj) => process.stdout.write(JSON.stringify(obj) + '\n');

// Watches the page's test hooks (window.velmar, #video) and reports changes.
const WATCH = `
(() => {
  const video = document.getElementById('video');
  const canvas = document.createElement('canvas');
  let lastState = null, lastRgb = '', seen = 0;
  setInterval(() => {
    const v = window.velmar;
    if (v.state !== lastState) { lastState = v.state; report({t: 'state', state: v.state, sid: v.sid}); }
    while (seen < v.messages.length) {
      const m = v.messages[seen++];
      if (m.t !== 'ice') report({t: 'agent', msg: m});
    }
    if (!video.srcObject || !video.videoWidth) { lastRgb = ''; return; }
    canvas.width = video.videoWidth; canvas.height = video.videoHeight;
    const g = canvas.getContext('2d', {willReadFrequently: true});
    g.drawImage(video, 0, 0);
    const p = g.getImageData(canvas.width >> 1, canvas.height >> 1, 1, 1).data;
    const rgb = [p[0], p[1], p[2]];
    if (rgb.join() !== lastRgb) {
      lastRgb = rgb.join();
      report({t: 'frame', rgb, w: canvas.width, h: canvas.height, sid: v.sid});
    }
  }, 100);
})();
`;

(async () => {
  const browser = await launch();
  const page = await browser.newPage();
  await page.exposeFunction('report', (obj) => emit(obj));
  await page.goto(url);
  await page.evaluate(WATCH);
  emit({ t: 'ready' });
  const lines = readline.createInterface({ input: process.stdin });
  for await (const line of lines) {
    const msg = JSON.parse(line);
    if (msg.t === 'connect') {
      await page.fill('#agent', msg.id);
      await page.fill('#password', msg.password);
      await page.click('#connect');
    } else if (msg.t === 'hangup') {
      await page.click('#hangup');
    } else if (msg.t === 'close') {
      break;  // the browser closes as a user would close it, with no hang-up
    }
  }
  await browser.close();
})().catch((e) => { process.stderr.write(String(e.stack || e) + '\n'); process.exit(1); });
