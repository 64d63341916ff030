// The operator in headless Chromium on the stand-in server's operator page
// (tools/operator_page/), driven with playwright-core through the page's own
// controls. Usage: node operator_chromium.js URL [DOWNLOAD_DIR] [--console-stub].
//
// With --console-stub the page finds a stand-in for the operator console's
// page API, window.velmar.invoke, which records its calls in
// window.velmar.calls and answers null; the page then acts as in the console.
//
// Commands come in as JSON lines on stdin; each one that acts on the page is
// answered with {"t":"done","cmd":T,...} once carried out:
//   {"t":"connect","id":ID,"password":P}   {"t":"hangup"}   {"t":"close"}
//   {"t":"move","x":FX,"y":FY}        pointer to that fraction of the picture
//                                     (answer: "sent", the "mm" the page sent)
//   {"t":"click","button":"left"|"right"|"middle"}
//   {"t":"wheel","dy":PIXELS}            the wheel over the picture
//   {"t":"press","key":"Shift+KeyA"}  a key on the focused picture
//   {"t":"type","text":TEXT}          the page's text box, "Yaz"
//   {"t":"screen","i":N}              the monitor picker
//   {"t":"clip","text":TEXT}          "Panoya gönder" (answer: clip-status)
//   {"t":"upload","files":[PATH...],"paste":BOOL}
//   {"t":"get"}                       "İndir"; each file saved in DOWNLOAD_DIR
//                                     is reported as {"t":"download",...}
//   {"t":"eval","js":EXPRESSION}      its value, for what no control shows
// Reports, as JSON lines on stdout after {"t":"ready"}: the page's state, the
// agent's signaling messages, the agent's data-channel messages ("input",
// "file"; a "text" over 4096 characters replaced by "textBytes" and
// "textSha256"), the controls' data attributes ("attrs") and the decoded video's
// centre pixel ("frame").
const { launch } = require('./chromium');
const path = require('path');
const readline = require('readline');

const argv = process.argv.slice(2);
const [url, downloads] = argv.filter((a) => !a.startsWith('--'));
const consoleStub = argv.includes('--console-stub');
const emit = (obj) => process.stdout.write(JSON.stringify(obj) + '\n');

// Watches the page's test hooks (window.standIn, the data-* attributes,
// #video) and reports changes.
const WATCH = `
(() => {
  const video = document.getElementById('video');
  const canvas = document.createElement('canvas');
  let lastState = null, lastRgb = '', lastAttrs = '', seen = 0, seenInput = 0, seenFile = 0;
  const attr = (id, key) => document.getElementById(id).dataset[key];
  // Long texts go out as their UTF-8 length and SHA-256: playwright's page
  // bindings stall on arguments of 64 KiB and more. One chain keeps the order.
  let chain = Promise.resolve();
  const hex = (buf) => [...new Uint8Array(buf)].map((b) => b.toString(16).padStart(2, '0')).join('');
  const pass = (t, m) => {
    chain = chain.then(async () => {
      if (typeof m.text === 'string' && m.text.length > 4096) {
        const bytes = new TextEncoder().encode(m.text);
        m = {...m, text: undefined, textBytes: bytes.length,
             textSha256: hex(await crypto.subtle.digest('SHA-256', bytes))};
      }
      report({t, msg: m});
    });
  };
  setInterval(() => {
    const v = window.standIn;
    if (v.state !== lastState) { lastState = v.state; report({t: 'state', state: v.state, sid: v.sid}); }
    while (seen < v.messages.length) {
      const m = v.messages[seen++];
      if (m.t !== 'ice') report({t: 'agent', msg: m});
    }
    while (seenInput < v.input.length) pass('input', v.input[seenInput++]);
    while (seenFile < v.file.length) pass('file', v.file[seenFile++]);
    const attrs = {
      stream: attr('video', 'stream'),
      screens: attr('screen', 'count'), cur: attr('screen', 'cur'),
      clips: attr('clip-in', 'count'), clip: attr('clip-status', 'state'),
      upload: attr('upload-status', 'state'), saved: attr('upload-status', 'saved'),
      failed: attr('upload-status', 'failed'),
      offered: attr('offer', 'count'), skipped: attr('offer', 'skipped'), tooBig: attr('offer', 'tooBig'),
      get: attr('get-status', 'state'), fetched: attr('get-status', 'done'),
      fetchFailed: attr('get-status', 'failed'),
      inputOpen: !document.getElementById('txt-box').disabled,
      fileOpen: !document.getElementById('up-box').disabled,
    };
    const text = JSON.stringify(attrs);
    if (text !== lastAttrs) { lastAttrs = text; report({t: 'attrs', attrs}); }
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

// Page coordinates of a fraction of the picture inside the letterboxed video.
const POINT = `([fx, fy]) => {
  const v = document.getElementById('video');
  const r = v.getBoundingClientRect();
  const s = Math.min(r.width / v.videoWidth, r.height / v.videoHeight);
  const w = v.videoWidth * s, h = v.videoHeight * s;
  return {x: r.left + (r.width - w) / 2 + fx * w, y: r.top + (r.height - h) / 2 + fy * h};
}`;

async function carryOut(page, msg) {
  switch (msg.t) {
    case 'connect':
      await page.fill('#agent', msg.id);
      await page.fill('#password', msg.password);
      await page.click('#connect');
      return {};
    case 'hangup':
      await page.click('#hangup');
      return {};
    case 'move': {
      const p = await page.evaluate(`(${POINT})(${JSON.stringify([msg.x, msg.y])})`);
      await page.mouse.move(p.x, p.y);
      return { sent: await page.evaluate(() => window.standIn.lastMove) };
    }
    case 'click':
      await page.mouse.down({ button: msg.button || 'left' });
      await page.mouse.up({ button: msg.button || 'left' });
      return {};
    case 'wheel':
      await page.mouse.wheel(0, msg.dy);
      return {};
    case 'press':
      await page.focus('#video');
      await page.keyboard.press(msg.key);
      return {};
    case 'type':
      await page.fill('#txt', msg.text);
      await page.click('#txt-send');
      return {};
    case 'screen':
      await page.selectOption('#screen', String(msg.i));
      return {};
    case 'clip':
      await page.fill('#clip-out', msg.text);
      await page.click('#clip-send');
      return { status: await page.getAttribute('#clip-status', 'data-state') };
    case 'upload':
      await page.setInputFiles('#files', msg.files);
      await page.setChecked('#paste', !!msg.paste);
      await page.click('#upload');
      return {};
    case 'get':
      await page.click('#get');
      return {};
    case 'eval':
      return { value: await page.evaluate(msg.js) };
    default:
      throw new Error('unknown command ' + msg.t);
  }
}

(async () => {
  const browser = await launch();
  const context = await browser.newContext({ acceptDownloads: true });
  const page = await context.newPage();
  await page.exposeFunction('report', (obj) => emit(obj));
  page.on('download', async (download) => {
    const name = download.suggestedFilename();
    const file = path.join(downloads || '.', name);
    try {
      await download.saveAs(file);
      emit({ t: 'download', name, path: file });
    } catch (e) {
      emit({ t: 'download', name, error: String(e) });
    }
  });
  if (consoleStub) {
    await page.addInitScript(() => {
      const calls = [];
      window.velmar = { calls, invoke: (name, args) => { calls.push({ name, args }); return Promise.resolve(null); } };
    });
  }
  await page.goto(url);
  await page.evaluate(WATCH);
  emit({ t: 'ready' });
  const lines = readline.createInterface({ input: process.stdin });
  for await (const line of lines) {
    const msg = JSON.parse(line);
    if (msg.t === 'close') break;  // the browser closes as a user would close it, with no hang-up
    try {
      emit({ t: 'done', cmd: msg.t, ...(await carryOut(page, msg)) });
    } catch (e) {
      emit({ t: 'error', text: String(e.stack || e) });
    }
  }
  await browser.close();
})().catch((e) => { process.stderr.write(String(e.stack || e) + '\n'); process.exit(1); });
