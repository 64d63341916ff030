// Drives tools/operator_page/index.html in headless Chromium (see
// operator_page_check.py). Prints one JSON line with what the page showed.
const [playwright, url, agentId] = process.argv.slice(2);
const { chromium } = require(playwright);
const fs = require('fs');
const os = require('os');
const path = require('path');

(async () => {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'velmar-page-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--allow-loopback-in-peer-connection', '--disable-features=WebRtcHideLocalIpsWithMdns',
           '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  try {
    const page = context.pages()[0] || await context.newPage();
    await page.goto(url);
    await page.fill('#agent', agentId);
    await page.fill('#password', '123456');
    await page.fill('#operator', 'Ayşe');
    await page.click('#connect');
    await page.waitForSelector('body[data-state="connected"]', { timeout: 20000 });
    await page.waitForFunction(() => document.getElementById('video').videoWidth > 0 &&
                               Object.keys(window.standIn.channels).length === 2, null, { timeout: 20000 });
    const result = await page.evaluate(() => ({
      videoWidth: document.getElementById('video').videoWidth,
      channels: Object.keys(window.standIn.channels).sort(),
    }));
    await page.click('#hangup');
    console.log(JSON.stringify(result));
  } finally {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
})().catch((e) => { console.log(JSON.stringify({ error: String(e) })); process.exit(1); });
