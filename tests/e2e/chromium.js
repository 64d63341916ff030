// Headless Debian Chromium for the end-to-end tests (never a downloaded
// browser), with the flags WebRTC on loopback needs.
const { chromium } = require('playwright-core');

exports.launch = () => chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: [
    '--allow-loopback-in-peer-connection',
    '--disable-features=WebRtcHideLocalIpsWithMdns',
    '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--autoplay-policy=no-user-gesture-required',
    // playwright gives every launch a fresh user data directory of its own.
  ],
});

// The page's peer connection `pc` answers an SDP offer; gives the answer's SDP.
exports.answerOffer = (page, offer) => page.evaluate(async (o) => {
  await pc.setRemoteDescription({ type: 'offer', sdp: o });
  await pc.setLocalDescription(await pc.createAnswer());
  return pc.localDescription.sdp;
}, offer);

// Adds a remote candidate to the page's `pc`; gives the error text, or null.
exports.addCandidate = (page, candidate) => page.evaluate(
  (c) => pc.addIceCandidate(c).then(() => null, (e) => String(e)), candidate);

// Runs an operator peer on JSON lines: `pageScript` makes the page's `pc` and
// calls report(obj) for every line it sends out. Offers are answered and
// candidates added here (a refused candidate is reported as "ice-error");
// any other message goes to `more[msg.t](page, msg)`, whose result, when
// there is one, is sent as a line of its own.
exports.runPeer = (pageScript, more = {}) => (async () => {
  const readline = require('readline');
  const emit = (obj) => process.stdout.write(JSON.stringify(obj) + '\n');
  const browser = await exports.launch();
  const page = await browser.newPage();
  await page.exposeFunction('report', (obj) => emit(obj));
  await page.setContent('<html><body></body></html>');
  await page.evaluate(pageScript);
  const lines = readline.createInterface({ input: process.stdin });
  for await (const line of lines) {
    const msg = JSON.parse(line);
    if (msg.t === 'offer') {
      emit({ t: 'answer', sdp: await exports.answerOffer(page, msg.sdp) });
    } else if (msg.t === 'ice') {
      const error = await exports.addCandidate(page, msg.candidate);
      if (error) emit({ t: 'ice-error', text: error });
    } else if (more[msg.t]) {
      const reply = await more[msg.t](page, msg);
      if (reply !== undefined) emit(reply);
    }
  }
  await browser.close();
})().catch((e) => { process.stderr.write(String(e.stack || e) + '\n'); process.exit(1); });
