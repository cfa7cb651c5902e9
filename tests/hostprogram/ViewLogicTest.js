// SPDX-License-Identifier: MIT
// The web view's logic that needs no browser (host/view/ClothViewLogic.js),
// in Node, against the real thing wherever there is one: cloth-host's
// divergence table, Cloth.wasm's own settings reader, cloth-host --pins,
// and cloth-host's warning on a run that diverged.
//
//   node ViewLogicTest.js Cloth.wasm cloth-host DivergenceCases.txt WORK
'use strict';

const assert = require('assert');
const childProcess = require('child_process');
const fs = require('fs');
const path = require('path');

const Logic = require(path.join(__dirname, '..', '..', 'host', 'view', 'ClothViewLogic.js'));
const ClothWasm = require(path.join(__dirname, '..', '..', 'hostkit', 'ClothWasm.js'));

const [wasmPath, hostPath, casesPath, work] = process.argv.slice(2).map((arg) => path.resolve(arg));
const TimeStep = 0.005;

// ---- Helpers ----------------------------------------------------------------

// A number of the table, as from_chars reads it.
function tableNumber(word) {
    const special = { nan: NaN, inf: Infinity, '-inf': -Infinity };
    const value = word in special ? special[word] : Number(word);
    assert.ok(word in special || !Number.isNaN(value), `not a number: "${word}"`);
    return value;
}

function tableNumbers(field) {
    return field.split(/[\s,]+/).filter((word) => word !== '').map(tableNumber);
}

function runHost(args, folder) {
    fs.mkdirSync(folder, { recursive: true });
    const host = childProcess.spawnSync(hostPath, args, { cwd: folder, encoding: 'utf8' });
    assert.ok(!host.error, `cannot run ${hostPath}: ${host.error}`);
    return host;
}

// What a page written by cloth-host holds: its run description and the
// bytes of its binary script elements.
function readPage(file) {
    const html = fs.readFileSync(file, 'utf8');
    const element = (id) => {
        const found = new RegExp(`id="${id}">([^<]*)<`).exec(html);
        assert.ok(found, `the page has no ${id}`);
        return found[1];
    };
    const bytes = (id) => new Uint8Array(Buffer.from(element(id), 'base64'));
    return {
        run: JSON.parse(element('cloth-run')),
        title: /<title>([^<]*)<\/title>/.exec(html)[1],
        bytes: bytes,
        frames: [...html.matchAll(/class="cloth-frame" data-step="(\d+)">([^<]*)</g)].map((m) => {
            const b = Buffer.from(m[2], 'base64');
            return new Float32Array(b.buffer.slice(b.byteOffset, b.byteOffset + b.length));
        }),
    };
}

function bitsOf(value) {
    const data = new DataView(new ArrayBuffer(8));
    data.setFloat64(0, value, true);
    return data.getBigUint64(0, true).toString(16).padStart(16, '0');
}

// ---- The tests ----------------------------------------------------------------

const tests = [];
function test(name, body) {
    tests.push({ name, body });
}

test('the divergence table: the check, the likely cause and the numbers as cloth-host gives them', () => {
    const rows = fs.readFileSync(casesPath, 'utf8').split('\n')
        .filter((line) => line !== '' && !line.startsWith('#')).map((line) => line.split(' | '));
    const counted = { shortest: 0, divergence: 0, cause: 0 };
    for (const row of rows) {
        const where = row.slice(0, 2).join(' | ');
        if (row[0] === 'shortest' && row.length === 3) {
            assert.strictEqual(Logic.shortest(tableNumber(row[1])), row[2], where);
        } else if (row[0] === 'divergence' && row.length === 5) {
            const start = Float64Array.from(tableNumbers(row[1]));
            const after = Float64Array.from(tableNumbers(row[3]));
            const step = Number(row[2]);
            const watch = new Logic.DivergenceWatch(start, 0, 3, start.length / 3);
            const found = watch.check(step, after, 0, 6, 3, after.length / 6);
            const said = found ? Logic.divergenceMessage(found) : 'none';
            assert.strictEqual(said, row[4], where);
            if (found) {
                assert.strictEqual(found.step, step, where);
                assert.strictEqual(watch.check(step + 1, after, 0, 6, 3, after.length / 6), null, `${where}: once only`);
            }
        } else if (row[0] === 'cause' && row.length === 3) {
            const [k0, k1, c] = tableNumbers(row[1]);
            assert.strictEqual(Logic.likelyCause({ K0: k0, K1: k1, C: c }, TimeStep), row[2], where);
        } else {
            assert.fail(`a row of an unknown kind: ${row.join(' | ')}`);
        }
        counted[row[0]] += 1;
    }
    for (const kind of Object.keys(counted)) {
        assert.ok(counted[kind] >= 5, `too few ${kind} rows`);
    }
});

test('number fields take a full stop or a comma, and refuse the rest with a reason', () => {
    const taken = [
        ['0.5', 0.5], ['0,5', 0.5], [' -1,25e3 ', -1250], ['.5', 0.5], [',5', 0.5], ['5.', 5], ['5,', 5],
        ['1e-3', 0.001], ['+2', 2], ['1E+2', 100], ['007', 7], ['-0', -0],
    ];
    for (const [text, value] of taken) {
        const read = Logic.parseDecimal(text);
        assert.ok(!read.error, `"${text}": ${read.error}`);
        assert.ok(Object.is(read.value, value), `"${text}" read as ${read.value}, not ${value}`);
    }
    const refused = [
        ['', 'a number is needed'], ['   ', 'a number is needed'],
        ['1,000.5', 'both a full stop and a comma'], ['1.000,5', 'both a full stop and a comma'],
        ['1,2,3', 'is not a number'], ['1.2.3', 'is not a number'], ['abc', 'is not a number'],
        ['0x10', 'is not a number'], ['Infinity', 'is not a number'], ['NaN', 'is not a number'],
        ['1 000', 'is not a number'], ['-', 'is not a number'], ['e5', 'is not a number'],
        ['1e999', 'beyond the largest number'],
    ];
    for (const [text, why] of refused) {
        const read = Logic.parseDecimal(text);
        assert.ok(read.error && read.error.includes(why), `"${text}": ${JSON.stringify(read)}`);
        assert.ok(!('value' in read), `"${text}" gave a value`);
    }
});

test('Save settings writes a file that Cloth.wasm reads back to the same bits', async () => {
    const cloth = await ClothWasm.load(fs.readFileSync(wasmPath));
    const record = cloth.settings();
    const doubles = [
        0, -0, 0.1, 1 / 3, 5, 0.05, 1e-7, 5e-324, 2.2250738585072014e-308, 2.225073858507201e-308,
        1.7976931348623157e308, -1.7976931348623157e308, 1e21, 123456789012345680000, 9007199254740993,
        -4685301.732781133, 400.00000000000006, 1e300, 1e-300, -3,
    ];
    // And finite doubles of every kind, from random bits.
    let seed = 0x2545f491;
    const random32 = () => {
        seed ^= seed << 13;
        seed ^= seed >>> 17;
        seed ^= seed << 5;
        return seed >>> 0;
    };
    const bits = new DataView(new ArrayBuffer(8));
    while (doubles.length < 3000) {
        bits.setUint32(0, random32());
        bits.setUint32(4, random32());
        if (Number.isFinite(bits.getFloat64(0))) {
            doubles.push(bits.getFloat64(0));
        }
    }
    const integers = [0, 1, 2, -1, 7, 500, 2147483647, -2147483648];
    let compared = 0;
    for (let k = 0; k + 2 < doubles.length; k += 3) {
        const settings = {
            K0: doubles[k], K1: doubles[k + 1], C: doubles[k + 2],
            T0: integers[k % integers.length], Method: integers[(k + 3) % integers.length],
        };
        const text = Logic.settingsIni(settings, ['Cloth settings from the page', 'in every locale']);
        assert.ok(text.startsWith('; Cloth settings from the page\n; in every locale\n[Setup]\n'), text);
        // No decimal separator, so that any locale's reads the same.
        for (const line of text.trimEnd().split('\n')) {
            assert.ok(/^(\[Setup\]|; .*|Cloth(C|K0|K1|T0|Method)=-?\d+(e-?\d+)?)$/.test(line), line);
        }
        cloth.settingsFromText(new TextEncoder().encode(text), record);
        const read = Logic.settingsOf(new Uint8Array(cloth.memory.buffer, record, 32));
        for (const key of ['K0', 'K1', 'C']) {
            assert.strictEqual(bitsOf(read[key]), bitsOf(settings[key]), `${key} ${settings[key]} from\n${text}`);
        }
        assert.strictEqual(read.T0, settings.T0, text);
        assert.strictEqual(read.Method, settings.Method, text);
        compared += 3;
    }
    assert.ok(compared >= 2997);
    assert.throws(() => Logic.settingsIni({ K0: NaN, K1: 5, C: 1, T0: 500, Method: 0 }), /cannot hold NaN/);
    assert.strictEqual(Logic.settingsIni({ K0: 7.5, K1: 0.05, C: -1e21, T0: 500, Method: 2 }),
        '[Setup]\nClothC=-1e21\nClothK0=75e-1\nClothK1=5e-2\nClothT0=500\nClothMethod=2\n');
});

test('Save pins writes a list that cloth-host --pins takes; the title is cloth-host\'s', () => {
    const folder = path.join(work, 'pins');
    fs.rmSync(folder, { recursive: true, force: true });
    fs.mkdirSync(folder, { recursive: true });
    fs.writeFileSync(path.join(folder, 'pins.txt'), Logic.pinsText([4, 62, 30], ['Pinned particles of sheet 9 x 7']));
    assert.strictEqual(fs.readFileSync(path.join(folder, 'pins.txt'), 'utf8'),
        '# Pinned particles of sheet 9 x 7\n4\n62\n30\n');
    const host = runHost(['--size', '9x7', '--steps', '2', '--every', '1', '--method', 'heun', '--pins', 'pins.txt',
        '--out', 'out'], folder);
    assert.strictEqual(host.status, 0, host.stderr);
    assert.ok(host.stdout.includes('63, 3 pinned'), host.stdout);

    // The page's title is the pictures' caption, which the page builds
    // alike for the live settings; a run that did not diverge says so.
    const page = readPage(path.join(folder, 'out', 'sheet.html'));
    const settings = Logic.settingsOf(page.bytes('cloth-settings'));
    assert.strictEqual(Logic.runTitle(page.run.scene, page.run.countI, page.run.countJ, settings), page.title);
    assert.strictEqual(Logic.methodName(7), 'semi-implicit Euler (Method 7)');
    assert.strictEqual(page.run.diverged, null);

    // Both frames are pictured, so the page's framing of them is cloth-host's,
    // but for the positions' float32 rounding.
    const box = Logic.boxOf(page.frames);
    const floor = Logic.floorUnder(box);
    const view = Logic.viewOfBox(page.run.view, box, floor);
    const near = (a, b, what) => assert.ok(Math.abs(a - b) <= 1e-5 * Math.max(1, Math.abs(b)), `${what}: ${a}, ${b}`);
    near(floor.z, page.run.floor.z, 'floor');
    floor.corners.forEach((corner, k) => corner.forEach((v, axis) => near(v, page.run.floor.corners[k][axis], 'corner')));
    ['width', 'height', 'depth'].forEach((key) => near(view[key], page.run.view[key], key));
    view.centre.forEach((v, axis) => near(v, page.run.view.centre[axis], 'centre'));
    assert.strictEqual(Logic.pictureName('sheet', true, 512), 'sheet-live-step-512.png');
    assert.strictEqual(Logic.pictureName('torus', false, 600), 'torus-run-step-600.png');
});

test('live mode stops where cloth-host warned, with cloth-host\'s words and cause', async () => {
    const folder = path.join(work, 'diverged');
    fs.rmSync(folder, { recursive: true, force: true });
    fs.mkdirSync(folder, { recursive: true });
    fs.writeFileSync(path.join(folder, 'run.ini'), '[Setup]\nClothC=1000\n');
    const host = runHost(['--size', '9x7', '--steps', '200', '--every', '50', '--settings', 'run.ini', '--out', 'out'],
        folder);
    assert.strictEqual(host.status, 3, host.stderr);
    const warning = /cloth-host: warning: (the cloth diverged at step (\d+)[^\n]*)/.exec(host.stderr);
    const summary = /DIVERGED {3}at step (\d+): .*; likely cause: ([^\n]*)/.exec(host.stdout);
    assert.ok(warning && summary, host.stderr + host.stdout);

    // The page holds what cloth-host said.
    const page = readPage(path.join(folder, 'out', 'sheet.html'));
    assert.deepStrictEqual(page.run.diverged,
        { step: Number(warning[2]), warning: warning[1], cause: summary[2] });
    assert.strictEqual(summary[1], warning[2]);

    // The live cloth, built and checked as the page does it, diverges at the
    // same step with the same words.
    const cloth = await ClothWasm.load(fs.readFileSync(wasmPath));
    const data = {
        pinned: page.bytes('cloth-start-pinned'), linkCounts: page.bytes('cloth-link-counts'),
        linkIndex: page.bytes('cloth-link-index'), restLength: page.bytes('cloth-rest-length'),
    };
    const start = page.bytes('cloth-start-state');
    const settings = page.bytes('cloth-settings');
    const records = Logic.buildRecords(ClothWasm.Layout, cloth, data, start, settings,
        { kind: page.run.kind, countI: page.run.countI, countJ: page.run.countJ });
    const watch = new Logic.DivergenceWatch(new Float64Array(start.buffer, start.byteOffset, start.length / 8), 0, 6,
        data.pinned.length);
    const particle = ClothWasm.Layout.Particle;
    let found = null;
    for (let step = 1; step <= 200 && !found; ++step) {
        cloth.step(records.array, records.settings);
        found = watch.check(step, cloth.f64(), records.array.first / 8, particle.Size / 8,
            (particle.Vel - particle.Pos) / 8, records.count);
    }
    assert.ok(found, 'the live cloth did not diverge');
    assert.strictEqual(Logic.divergenceMessage(found, 'the run goes on to its end'), warning[1]);
    assert.strictEqual(Logic.likelyCause(Logic.settingsOf(settings), page.run.timeStep), summary[2]);
});

test('the live history keeps the newest moments that fit its budget', () => {
    const history = new Logic.LiveHistory(100);
    for (let step = 0; step < 10; ++step) {
        history.push({ step }, 30);
    }
    assert.deepStrictEqual(history.entries.map((entry) => entry.step), [7, 8, 9]);
    assert.strictEqual(history.bytes, 90);
    assert.strictEqual(history.length, 3);
    history.replaceLast({ step: 9, edited: true }, 40);
    assert.strictEqual(history.bytes, 100);
    assert.deepStrictEqual(history.last(), { step: 9, edited: true });
    history.dropAfter(0);
    assert.deepStrictEqual(history.entries.map((entry) => entry.step), [7]);
    assert.strictEqual(history.bytes, 30);
    history.push({ step: 10 }, 500); // larger than the budget: only the newest stays
    assert.deepStrictEqual(history.entries.map((entry) => entry.step), [10]);
    assert.strictEqual(history.bytes, 500);
    history.dropAfter(-1);
    assert.strictEqual(history.length, 0);
    assert.strictEqual(history.bytes, 0);
});

async function main() {
    let failed = 0;
    for (const { name, body } of tests) {
        try {
            await body();
            console.log(`ok: ${name}`);
        } catch (error) {
            failed += 1;
            console.error(`FAILED: ${name}\n${error && error.stack ? error.stack : error}`);
        }
    }
    console.log(`${tests.length - failed} of ${tests.length} passed`);
    process.exitCode = failed === 0 ? 0 : 1;
}

main();
