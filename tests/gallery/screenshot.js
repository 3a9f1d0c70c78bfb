// Writes a screenshot of the gallery of a few generated models, for the
// documentation.
//   node screenshot.js NODE_MODULES CHROMIUM ULVTOOL ULVBATCH SOURCE_DIR WORK_DIR OUT.png
const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');
const { pathToFileURL } = require('url');
const { makeModels } = require('./fixture');

const args = process.argv.slice(2).map((p) => path.resolve(p));
const [modules, chromium, ulvtool, ulvbatch, source, work, picture] = args;
const puppeteer = require(path.join(modules, 'puppeteer-core'));

(async () => {
    fs.rmSync(work, { recursive: true, force: true });
    makeModels(work, { ulvtool, source });
    // A model cut short fails: its tile shows the message.
    try {
        execFileSync(ulvbatch, ['-q', '-f', 'glb', '--gallery', 'game', '-o', 'out'], { cwd: work, stdio: 'pipe' });
    } catch (error) {
        if (error.status !== 1) throw error;
    }
    const browser = await puppeteer.launch({ executablePath: chromium, headless: true, args: ['--no-sandbox'] });
    try {
        const page = await browser.newPage();
        await page.setViewport({ width: 1100, height: 900 });
        await page.goto(pathToFileURL(path.join(work, 'out', 'index.html')).href, { waitUntil: 'load' });
        await page.evaluate(() => [...document.images].forEach((image) => (image.loading = 'eager')));
        await page.waitForFunction(() => [...document.images].every((image) => image.complete));
        await page.screenshot({ path: picture, fullPage: true });
    } finally {
        await browser.close();
    }
})().catch((error) => {
    console.error(error);
    process.exit(1);
});
