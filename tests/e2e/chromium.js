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
