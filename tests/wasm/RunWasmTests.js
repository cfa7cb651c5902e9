// SPDX-License-Identifier: MIT
// The WebAssembly module's tests in Node; CTest runs one mode per test
// (tests/wasm/CMakeLists.txt). The files of FOLDER come from wasm_cases.
//
//   node RunWasmTests.js differential Cloth.wasm FOLDER   every case of cases.bin
//   node RunWasmTests.js golden Cloth.wasm FOLDER         the golden hashes
//   node RunWasmTests.js settings Cloth.wasm FOLDER       ClothSettingsFromText
//   node RunWasmTests.js module Cloth.wasm                imports, exports, instructions, scalar arithmetic
'use strict';

const fs = require('fs');
const path = require('path');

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
        const problems = CodeCheck.check(new Uint8Array(wasm));
        for (const problem of problems) {
            fail(problem);
        }
        if (problems.length === 0) {
            console.log('no imports, the six exports, no relaxed SIMD or fused multiply-add, no scalar arithmetic in the kernel');
        }
    } else {
        console.error('usage: node RunWasmTests.js differential|golden|settings|module Cloth.wasm [FOLDER]');
        process.exitCode = 2;
    }
}

main().catch((e) => {
    console.error(e && e.stack ? e.stack : e);
    process.exitCode = 1;
});
