// Opens the gallery ulvbatch writes in headless Chromium, from the disk, and
// checks what a modder sees: every picture loads, each tile has its name and
// counts, the missing texture is named, the failed model shows its message,
// names that are markup stay text, the search box filters, and without
// scripts every tile still shows. Nothing is fetched but files.
//   node gallery_test.js NODE_MODULES CHROMIUM ULVTOOL ULVBATCH SOURCE_DIR WORK_DIR
const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');
const { pathToFileURL, fileURLToPath } = require('url');
const { makeModels } = require('./fixture');

const [modules, chromium, ulvtool, ulvbatch, source, work] = process.argv.slice(2).map((p) => path.resolve(p));
const puppeteer = require(path.join(modules, 'puppeteer-core'));

let passed = 0, failed = 0;
function check(what, ok, detail) {
    if (ok) {
        passed++;
    } else {
        failed++;
        console.log(`FAILED: ${what}${detail === undefined ? '' : ': ' + JSON.stringify(detail)}`);
    }
}
const same = (what, got, expected) =>
    check(what, JSON.stringify(got) === JSON.stringify(expected), { got, expected });

const hostile = '<img src=x onerror="document.title=1"> & \'q\'.mod';
const sampleCounts = '38 vertices · 18 triangles · 5 sections · 3 materials';

// What the page shows: each folder's heading and its visible tiles.
function shown() {
    return [...document.querySelectorAll('.folder')]
        .filter((folder) => folder.offsetParent !== null)
        .map((folder) => ({
            folder: folder.querySelector('h2').textContent,
            tiles: [...folder.querySelectorAll('.tile')]
                .filter((tile) => tile.offsetParent !== null)
                .map((tile) => tile.querySelector('.name').textContent),
        }));
}

async function main() {
    fs.rmSync(work, { recursive: true, force: true });
    const game = makeModels(work, { ulvtool, source, hostile });
    const out = path.join(work, 'out');
    let status = 0;
    try {
        execFileSync(ulvbatch, ['-q', '-f', 'glb', '--gallery', 'game', '-o', 'out'], { cwd: work, stdio: 'pipe' });
    } catch (error) {
        status = error.status;
    }
    same('ulvbatch fails for the model cut short', status, 1);

    const browser = await puppeteer.launch({
        executablePath: chromium,
        headless: true,
        // Root in a container has no sandbox to give.
        args: ['--no-sandbox', '--allow-file-access-from-files'],
    });
    try {
        const page = await browser.newPage();
        await page.setViewport({ width: 1200, height: 900 });
        const requests = [], errors = [];
        page.on('request', (request) => requests.push(request.url()));
        page.on('pageerror', (error) => errors.push(error.message));
        page.on('console', (message) => message.type() === 'error' && errors.push(message.text()));
        await page.goto(pathToFileURL(path.join(out, 'index.html')).href, { waitUntil: 'load' });

        // Lazy pictures load as they come into view.
        await page.evaluate(async () => {
            for (const image of document.images) {
                image.scrollIntoView();
                await new Promise((resolve) => setTimeout(resolve, 20));
            }
        });
        await page.waitForFunction(() => [...document.images].every((image) => image.complete), {
            timeout: 10000,
        });
        const images = await page.evaluate(() =>
            [...document.images].map((image) => [image.alt, image.naturalWidth, image.naturalHeight]));
        same('a picture for each model converted', images.length, 6);
        for (const [name, width, height] of images) same(`${name} loads, 512 x 512`, [width, height], [512, 512]);
        check('nothing fetched but files', requests.every((url) => url.startsWith('file:')), requests);
        same('no script errors', errors, []);

        same('folders in the report\'s order, tiles in each', await page.evaluate(shown), [
            { folder: 'game', tiles: ['house.mod'] },
            { folder: 'game/props', tiles: [hostile, 'broken.mod', 'shed.mod'] },
            { folder: 'game/shapes', tiles: ['crate.mod', 'gate.mod', 'tower.mod'] },
        ]);

        const tiles = await page.evaluate(() =>
            Object.fromEntries([...document.querySelectorAll('.tile')].map((tile) => [
                tile.querySelector('.name').textContent,
                {
                    counts: tile.querySelector('.counts')?.textContent ?? null,
                    missing: tile.querySelector('.missing')?.textContent ?? null,
                    failure: tile.querySelector('.failure')?.textContent ?? null,
                    link: tile.querySelector('a.file')?.href ?? null,
                    picture: !!tile.querySelector('img'),
                },
            ])));
        for (const name of ['house.mod', 'shed.mod', hostile]) same(`${name} counts`, tiles[name].counts, sampleCounts);
        same('crate counts', tiles['crate.mod'].counts, '24 vertices · 12 triangles · 1 section · 1 material');
        same('house: every texture found', tiles['house.mod'].missing, null);
        same('shed: its glass texture named missing', tiles['shed.mod'].missing, 'Textures not found: glass.BMP');
        same('broken: its message, no picture, no counts, no link', tiles['broken.mod'], {
            counts: null,
            missing: null,
            failure: 'Exception thrown: Not a valid model file! Unexpected end of file!',
            link: null,
            picture: false,
        });
        for (const [name, tile] of Object.entries(tiles)) {
            if (!tile.link) continue;
            const file = fileURLToPath(tile.link);
            check(`${name} links to its .glb`, file.endsWith('.glb') && fs.existsSync(file), tile.link);
        }
        same('the name that is markup stays text', await page.evaluate(() => [
            document.querySelectorAll('img[onerror]').length,
            document.querySelectorAll('script').length,
            document.title.startsWith('Models in'),
        ]), [0, 1, true]);

        // The search box: by any part of the name, in any case.
        const search = async (text) => {
            await page.focus('#search');
            const typed = await page.$eval('#search', (box) => box.value.length);
            for (let k = 0; k < typed; k++) await page.keyboard.press('Backspace');
            await page.keyboard.type(text);
            return page.evaluate(() => [shown(), document.getElementById('shown').textContent]);
        };
        await page.addScriptTag({ content: shown.toString() });
        same('searching "SHED"', await search('SHED'),
            [[{ folder: 'game/props', tiles: ['shed.mod'] }], '1 of 7 shown']);
        same('searching "shapes/"', (await search('shapes/'))[1], '3 of 7 shown');
        same('searching what no name holds', await search('zzz'), [[], '0 of 7 shown']);
        same('an empty box shows all', (await search(''))[1], '');
        same('all tiles back', (await page.evaluate(shown)).flatMap((group) => group.tiles).length, 7);

        // Without scripts: every tile, and no box that would do nothing.
        const plain = await browser.newPage();
        await plain.setJavaScriptEnabled(false);
        await plain.goto(pathToFileURL(path.join(out, 'index.html')).href, { waitUntil: 'load' });
        same('without scripts', await plain.evaluate(() => [
            document.querySelectorAll('.tile').length,
            [...document.querySelectorAll('.tile')].every((tile) => tile.offsetParent !== null),
            document.getElementById('search').offsetParent === null,
        ]), [7, true, true]);
    } finally {
        await browser.close();
    }
    console.log(`${passed} passed, ${failed} failed`);
    process.exit(failed ? 1 : 0);
}

main().catch((error) => {
    console.error(error);
    process.exit(2);
});
