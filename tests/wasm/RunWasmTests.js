// SPDX-License-Identifier: MIT
// The WebAssembly module's tests in Node; CTest runs one mode per test
// (tests/wasm/CMakeLists.txt). The files of FOLDER come from wasm_cases.
//
//   node RunWasmTests.js differential Cloth.wasm FOLDER   every case of cases.bin
//   node RunWasmTests.js golden Cloth.wasm FOLDER         the golden hashes
//   node RunWasmTests.js settings Cloth.wasm FOLDER       ClothSettingsFromText
//   node RunWasmTests.js module Cloth.wasm VERSION        imports, exports, sections, instructions,
//                                                         scalar arithmetic
//   node RunWasmTests.js loader Cloth.wasm ClothWasm.mjs VERSION
//                                                         both forms of the loader
'use strict';

const fs = require('fs');
const path = require('path');
const url = require('url');

const ClothWasm = require(path.join(__dirname, '..', '..', 'hostkit', 'ClothWasm.js'));
const ClothDifferential = require(path.join(__dirname, 'Differential.js'));
const CodeCheck = require(path.join(__dirname, 'ModuleCheck.js'));

// The hanging sheet after 400 steps, per method: the constants of
// tests/dynamics/GoldenHashTest.cpp, which the native module must give too.
const GoldenSteps = 400;
const GoldenHashes = { 0: '3d47dd61356c1b6c', 1: '1de588268ff3b24c', 2: 'ceea4cf6eacbc6df' };

function fail(message) {
    console.error('FAILED: ' + message);
    process.exitCode = 1;
}

// What the archive's README promises of the loader: its ES-module form is
// the same loader; every kind of source loads the module and gives its
// version; a response of another type is refused; an allocation that grows
// the memory detaches the views taken before it, and view(), f64() and
// bytes() give views of the grown memory.
async function checkLoader(wasm, esLoaderPath, version) {
    const esModule = await import(url.pathToFileURL(path.resolve(esLoaderPath)).href);
    if (typeof esModule.load !== 'function' || esModule.default.load !== esModule.load ||
        esModule.default.Layout !== esModule.Layout ||
        JSON.stringify(esModule.Layout) !== JSON.stringify(ClothWasm.Layout)) {
        fail(`${esLoaderPath} does not export the loader of ClothWasm.js`);
    }
    if ('ClothWasm' in globalThis) {
        fail(`${esLoaderPath} defines a global ClothWasm`);
    }

    const wasmType = { headers: { 'content-type': 'application/wasm' } };
    const sources = {
        'a Buffer': () => wasm,
        'an ArrayBuffer': () => wasm.buffer.slice(wasm.byteOffset, wasm.byteOffset + wasm.length),
        'a WebAssembly.Module': () => new WebAssembly.Module(wasm),
        'a Response': () => new Response(wasm, wasmType),
        'the promise of a Response': () => Promise.resolve(new Response(wasm, wasmType)),
    };
    const loaders = { 'ClothWasm.js': ClothWasm, 'ClothWasm.mjs': esModule.default };
    for (const [loaderName, loader] of Object.entries(loaders)) {
        for (const [sourceName, source] of Object.entries(sources)) {
            const cloth = await loader.load(source());
            if (cloth.identity() !== 'Cloth,51' || cloth.version !== `Cloth ${version}`) {
                fail(`${loaderName} from ${sourceName}: identity "${cloth.identity()}", version "${cloth.version}"`);
            }
        }
    }
    const refused = {
        'a response without the type application/wasm': new Response(wasm),
        'an HTTP error': new Response('not found', { status: 404 }),
    };
    for (const [name, response] of Object.entries(refused)) {
        const outcome = await esModule.load(response).then(() => 'loaded', (error) => error);
        if (!(outcome instanceof Error)) {
            fail(`${name} was ${outcome}`);
        }
    }

    const cloth = await esModule.load(wasm);
    const view = cloth.view();
    const f64 = cloth.f64();
    if (cloth.view() !== view || cloth.f64() !== f64 || cloth.bytes() !== cloth.bytes()) {
        fail('view(), f64() or bytes() gave new objects for a memory that has not grown');
    }
    const bytesBefore = cloth.memory.buffer.byteLength;
    const array = cloth.particles(20000, 80000);
    if (cloth.memory.buffer.byteLength <= bytesBefore) {
        fail(`20,000 particles did not grow the memory (${bytesBefore} bytes)`);
    }
    let detached = null;
    try {
        view.getFloat64(array.first, true);
    } catch (error) {
        detached = error;
    }
    if (!(detached instanceof TypeError) || !/detached/.test(detached.message) || f64.length !== 0) {
        fail(`a view taken before the memory grew still works: ${detached}, ${f64.length} doubles`);
    }
    for (const [name, fresh] of [['view', cloth.view()], ['f64', cloth.f64()], ['bytes', cloth.bytes()]]) {
        if (fresh.buffer !== cloth.memory.buffer || fresh.byteLength !== cloth.memory.buffer.byteLength) {
            fail(`${name}() after the growth is not a view of the grown memory`);
        }
    }
    if (cloth.view().getBigInt64(array.first - 8, true) !== 20000n) {
        fail('the count before the grown array is not 20000');
    }
}

async function main() {
    const [mode, wasmPath, folder] = process.argv.slice(2);
    const wasm = fs.readFileSync(wasmPath);
    if (mode === 'differential') {
        const result = await ClothDifferential.runCases(ClothWasm, wasm, fs.readFileSync(path.join(folder, 'cases.bin')));
        console.log(`${result.cases} cases, ${result.doubles} doubles compared, ${result.mismatches} mismatches`);
        if (result.cases < 100 || result.doubles === 0) {
            fail('too few cases compared');
        }
        if (result.mismatches !== 0) {
            fail('Cloth.wasm differs from Cloth.kzm; the first difference: ' + JSON.stringify(result.first));
        }
    } else if (mode === 'golden') {
        const hashes = await ClothDifferential.runGolden(
            ClothWasm, wasm, fs.readFileSync(path.join(folder, 'golden.bin')), GoldenSteps);
        if (hashes.length !== Object.keys(GoldenHashes).length) {
            fail(`${hashes.length} sheets in golden.bin`);
        }
        for (const { method, hash } of hashes) {
            console.log(`Method ${method}: ${hash}`);
            if (hash !== GoldenHashes[method]) {
                fail(`Method ${method}: ${hash}, the golden hash is ${GoldenHashes[method]}`);
            }
        }
    } else if (mode === 'settings') {
        const result = await ClothDifferential.runSettings(
            ClothWasm, wasm, fs.readFileSync(path.join(folder, 'settings.bin')));
        console.log(`${result.texts} settings texts, ${result.mismatches} records differ`);
        if (result.texts < 50) {
            fail('too few settings texts');
        }
        if (result.mismatches !== 0) {
            fail('ClothSettingsFromText differs from PluginExecQX71; the first: ' + JSON.stringify(result.first));
        }
        const cloth = await ClothWasm.load(wasm);
        if (cloth.identity() !== 'Cloth,51') {
            fail(`identity "${cloth.identity()}"`);
        }
    } else if (mode === 'module') {
        const version = process.argv[4]; // in place of FOLDER
        const problems = CodeCheck.check(new Uint8Array(wasm), version);
        for (const problem of problems) {
            fail(problem);
        }
        if (problems.length === 0) {
            console.log(`no imports, the six exports, version Cloth ${version}, no relaxed SIMD or fused multiply-add, ` +
                'no scalar arithmetic in the kernel');
        }
    } else if (mode === 'loader') {
        await checkLoader(wasm, process.argv[4], process.argv[5]);
        if (process.exitCode === undefined) {
            console.log('ClothWasm.js and ClothWasm.mjs load every kind of source; views follow the growth');
        }
    } else {
        console.error('usage: node RunWasmTests.js differential|golden|settings|module|loader Cloth.wasm ...');
        process.exitCode = 2;
    }
}

main().catch((e) => {
    console.error(e && e.stack ? e.stack : e);
    process.exitCode = 1;
});
