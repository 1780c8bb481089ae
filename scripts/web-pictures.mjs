// The page's pictures, taken in Debian's chromium from a loopback server (make web-pictures):
//   node scripts/web-pictures.mjs PAGE_DIR BUILD_DIR DOCS_DIR
// - web.png: a laptop's window (1280 x 720), the page as a person first sees it;
// - web-phone.png: a phone held sideways (844 x 390 at 3 device pixels a CSS pixel), at the
//   phone's own pixels.
import { join } from 'node:path';

const [pageDir, buildDir, docsDir] = process.argv.slice(2);
if (!pageDir || !buildDir || !docsDir) {
  console.error('usage: node scripts/web-pictures.mjs PAGE_DIR BUILD_DIR DOCS_DIR');
  process.exit(1);
}
process.env.ZELVO_WEB_PAGE = pageDir;
process.env.ZELVO_HANDHELD ||= join(buildDir, 'handheld/handheld');
process.env.ZELVO_MODULE_DIR ||= join(buildDir, 'module');
const web = await import('../tests/web/support.mjs');

const PICTURES = [
  { file: 'web.png', device: { viewport: { width: 1280, height: 720 } } },
  { file: 'web-phone.png',
    device: { viewport: { width: 844, height: 390 }, deviceScaleFactor: 3, isMobile: true, hasTouch: true } },
];

const server = await web.serve();
const browser = await web.launch();
try {
  for (const { file, device } of PICTURES) {
    const page = await web.openPage(browser, server, '', device);
    await web.waitForMenu(page);
    await page.screenshot({ path: join(docsDir, file), scale: 'device' });
    console.log(`wrote ${join(docsDir, file)}`);
    await page.context().close();
  }
} finally {
  await browser.close();
  server.close();
}
