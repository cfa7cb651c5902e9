// SPDX-License-Identifier: MIT
// The minimal host of the native packages, in Node with Cloth.wasm: the
// same 8 x 6 sheet held at two corners, the same settings file, 400 steps,
// the positions written into a sheet grid, and the same state hash as the
// native module gives.
//
//   node minimal-host.js [--loader LOADER] [MODULE [SETTINGS]]
//
// Cloth.wasm and cloth.ini beside this file by default. The loader is
// ClothWasm.js beside this file (or in the source tree), taken with
// require(); --loader ClothWasm.mjs imports its ES-module form instead.
'use strict';

const fs = require('fs');
const path = require('path');
const url = require('url');

async function loadLoader(file) {
    if (file === undefined) {
        // The loader beside this file, as the package has it, or in the source tree.
        return require([path.join(__dirname, 'ClothWasm.js'), path.join(__dirname, '..', '..', 'hostkit', 'ClothWasm.js')]
            .find((candidate) => fs.existsSync(candidate)));
    }
    if (file.endsWith('.mjs')) {
        return (await import(url.pathToFileURL(path.resolve(file)).href)).default;
    }
    return require(path.resolve(file));
}

const NI = 8;
const NJ = 6;
const Steps = 400;
const GridSheet = 2;

async function main() {
    const args = process.argv.slice(2);
    let loaderPath;
    if (args[0] === '--loader') {
        loaderPath = args[1];
        args.splice(0, 2);
    }
    const ClothWasm = await loadLoader(loaderPath);
    const modulePath = args[0] || path.join(__dirname, 'Cloth.wasm');
    const settingsPath = args[1] || path.join(__dirname, 'cloth.ini');
    const cloth = await ClothWasm.load(fs.readFileSync(modulePath));
    if (cloth.identity() !== 'Cloth,51') {
        throw new Error(`${modulePath} is not the Cloth plug-in`);
    }
    const L = ClothWasm.Layout;
    const settings = cloth.settings();
    cloth.settingsFromText(new Uint8Array(fs.readFileSync(settingsPath)), settings);

    // A level sheet, 0.1 between neighbours, held at the two corners of j = 0;
    // each spring is a link in the lists of both its ends, room for 4 each.
    const count = NI * NJ;
    const array = cloth.particles(count, count * 4);
    // A view is taken after the allocations: one that grows the memory
    // detaches every view taken before it.
    let view = cloth.view();
    const particle = (k) => array.first + k * L.Particle.Size;
    const spring = (a, b) => {
        for (const [from, to] of [[a, b], [b, a]]) {
            const p = particle(from);
            const n = view.getInt32(p + L.Particle.LinkCount, true);
            const link = array.links + (from * 4 + n) * L.Link.Size;
            view.setInt32(link + L.Link.Index, to, true);
            view.setFloat64(link + L.Link.RestLength, 0.1, true);
            view.setUint32(p + L.Particle.Links, array.links + from * 4 * L.Link.Size, true);
            view.setInt32(p + L.Particle.LinkCount, n + 1, true);
        }
    };
    for (let j = 0; j < NJ; ++j) {
        for (let i = 0; i < NI; ++i) {
            const k = i + j * NI;
            const p = particle(k);
            view.setFloat64(p + L.Particle.Pos, 0.1 * i, true);
            view.setFloat64(p + L.Particle.Pos + 8, 0.1 * j, true);
            view.setUint8(p + L.Particle.Pinned, j === 0 && (i === 0 || i === NI - 1) ? 1 : 0);
            if (i > 0) {
                spring(k, k - 1);
            }
            if (j > 0) {
                spring(k, k - NI);
            }
        }
    }
    for (let s = 0; s < Steps; ++s) {
        cloth.step(array, settings);
    }

    // The sheet grid holds particle i + j * NI at point (i, j).
    const grid = cloth.grid(GridSheet, NI, NJ);
    cloth.writeBack(grid, array);
    view = cloth.view(); // again, after the grid's allocation
    const G = L.Grid;
    const corner = grid + G.Points + G.Block * (NI - 1) + 24 * (NJ - 1);
    const xyz = [0, 8, 16].map((o) => view.getFloat64(corner + o, true).toFixed(6)).join(' ');

    // FNV-1a 64 over every Pos and Vel.
    const prime = 0x100000001b3n;
    let hash = 0xcbf29ce484222325n;
    const bytes = cloth.bytes();
    for (let k = 0; k < count; ++k) {
        for (const field of [L.Particle.Pos, L.Particle.Vel]) {
            for (let b = 0; b < 24; ++b) {
                hash = ((hash ^ BigInt(bytes[particle(k) + field + b])) * prime) & 0xffffffffffffffffn;
            }
        }
    }
    const s = (offset) => view.getFloat64(settings + offset, true);
    const i = (offset) => view.getInt32(settings + offset, true);
    const S = L.Settings;
    console.log(`module ${cloth.identity()}`);
    console.log(`version ${cloth.version}`);
    console.log(`settings K0 ${s(S.K0)} K1 ${s(S.K1)} C ${s(S.C)} T0 ${i(S.T0)} method ${i(S.Method)}`);
    console.log(`free corner after ${Steps} steps: ${xyz}`);
    console.log(`state hash ${hash.toString(16).padStart(16, '0')}`);
}

main().catch((error) => {
    console.error(`minimal-host.js: ${error.message}`);
    process.exit(1);
});
