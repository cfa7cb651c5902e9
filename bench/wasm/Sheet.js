// SPDX-License-Identifier: MIT
// The benchmark cloth of bench/Sheet.cpp, built in the linear memory of
// Cloth.wasm through hostkit/ClothWasm.js: the same particles, links, rest
// lengths, pins and start states, value for value (the same splitmix64
// draws, the same IEEE operations in the same order). cloth_sheet_hash and
// `StepBench.js --hash` print hashes of both to show it.
'use strict';

const Spacing = 0.01;
const Jitter = 0.05 * Spacing;
const RestSeed = 0x7e57n;
const StartSeed = 0x57a27n;
const VelocitySeed = 0x7e10c17n;
const Golden = 0x9e3779b97f4a7c15n;
const Mask = (1n << 64n) - 1n;

// splitmix64's finaliser, on 64-bit unsigned BigInts.
function mix(x) {
    x = (x + Golden) & Mask;
    x = ((x ^ (x >> 30n)) * 0xbf58476d1ce4e5b9n) & Mask;
    x = ((x ^ (x >> 27n)) * 0x94d049bb133111ebn) & Mask;
    return x ^ (x >> 31n);
}

// Uniform in [-amplitude, amplitude).
function noise(seed, index, axis, amplitude) {
    const bits = mix(seed ^ mix((BigInt(index) * 4n + BigInt(axis)) & Mask));
    const unit = Number(bits >> 11n) * 2 ** -53;
    return amplitude * (2.0 * unit - 1.0);
}

// A hanging sheet in the XZ plane: column i along X, row j downwards.
// (0 - j), not -j: the C++ negates an integer, which has no -0.
function jittered(seed, i, j, side) {
    const index = i + j * side;
    return [i * Spacing + noise(seed, index, 0, Jitter), noise(seed, index, 1, Jitter),
        (0 - j) * Spacing + noise(seed, index, 2, Jitter)];
}

function distance(a, b) {
    const x = a[0] - b[0];
    const y = a[1] - b[1];
    const z = a[2] - b[2];
    return Math.sqrt(x * x + y * y + z * z);
}

// Structural, shear and bend neighbours, in the order each list holds them.
const Neighbours = [[1, 0], [-1, 0], [0, 1], [0, -1], [1, 1], [-1, 1], [1, -1], [-1, -1], [2, 0], [-2, 0], [0, 2],
    [0, -2]];

function inside(i, j, side) {
    return i >= 0 && i < side && j >= 0 && j < side;
}

// The settings of bench/StepBench.cpp (the defaults, T0 500) for a method
// (0 Euler, 1 Heun, 2 Runge-Kutta), written into a fresh record.
function settings(cloth, L, method) {
    const address = cloth.settings();
    const view = cloth.view();
    view.setFloat64(address + L.Settings.K0, 5.0, true);
    view.setFloat64(address + L.Settings.K1, 5.0, true);
    view.setFloat64(address + L.Settings.C, 1.0, true);
    view.setInt32(address + L.Settings.T0, 500, true);
    view.setInt32(address + L.Settings.Method, method, true);
    return address;
}

// The start state of draw `draw` (0 for a new sheet) of a side x side sheet:
// Pos then Vel of every particle, 6 doubles each.
function startState(side, draw) {
    const d = BigInt(draw);
    const startSeed = (StartSeed + d * Golden) & Mask;
    const velocitySeed = (VelocitySeed + d * Golden) & Mask;
    const state = new Float64Array(side * side * 6);
    for (let j = 0; j < side; ++j) {
        for (let i = 0; i < side; ++i) {
            const index = i + j * side;
            const pos = jittered(startSeed, i, j, side);
            state.set([pos[0], pos[1], pos[2], noise(velocitySeed, index, 0, 0.01),
                noise(velocitySeed, index, 1, 0.01), noise(velocitySeed, index, 2, 0.01)], index * 6);
        }
    }
    return state;
}

class Sheet {
    // Places a side x side sheet into `cloth` (a module loaded by
    // ClothWasm.load; L is ClothWasm.Layout), in the start state of draw 0.
    constructor(cloth, L, side) {
        this.cloth = cloth;
        this.L = L;
        this.side = side;
        this.count = side * side;
        let linkCount = 0;
        for (let j = 0; j < side; ++j) {
            for (let i = 0; i < side; ++i) {
                for (const [di, dj] of Neighbours) {
                    linkCount += inside(i + di, j + dj, side) ? 1 : 0;
                }
            }
        }
        this.array = cloth.particles(this.count, linkCount);
        const P = L.Particle;
        const K = L.Link;
        const view = cloth.view();
        const rest = [];
        for (let j = 0; j < side; ++j) {
            for (let i = 0; i < side; ++i) {
                rest.push(jittered(RestSeed, i, j, side));
            }
        }
        let next = 0;
        this.freeLinks = 0;
        this.freeParticles = 0;
        for (let j = 0; j < side; ++j) {
            for (let i = 0; i < side; ++i) {
                const index = i + j * side;
                const p = this.array.first + index * P.Size;
                const pinned = j === 0 && (i === 0 || i === side - 1);
                view.setUint8(p + P.Pinned, pinned ? 1 : 0);
                view.setUint32(p + P.Links, this.array.links + next * K.Size, true);
                let links = 0;
                for (const [di, dj] of Neighbours) {
                    const ni = i + di;
                    const nj = j + dj;
                    if (inside(ni, nj, side)) {
                        const l = this.array.links + next * K.Size;
                        view.setInt32(l + K.Index, ni + nj * side, true);
                        view.setFloat64(l + K.RestLength, distance(rest[index], rest[ni + nj * side]), true);
                        ++next;
                        ++links;
                    }
                }
                view.setInt32(p + P.LinkCount, links, true);
                if (!pinned) {
                    this.freeLinks += links;
                    ++this.freeParticles;
                }
            }
        }
        this.load(startState(side, 0));
    }

    // The particle records in a state of startState(), NewPos and NewVel
    // zero, as an image that put() copies in at once.
    image(state) {
        const P = this.L.Particle;
        const doubles = P.Size / 8;
        const start = this.array.first / 8;
        const image = this.cloth.f64().slice(start, start + this.count * doubles);
        for (let k = 0; k < this.count; ++k) {
            const at = k * doubles;
            image.set(state.subarray(k * 6, k * 6 + 3), at + P.Pos / 8);
            image.set(state.subarray(k * 6 + 3, k * 6 + 6), at + P.Vel / 8);
            image.fill(0, at + P.NewPos / 8, at + P.NewPos / 8 + 3);
            image.fill(0, at + P.NewVel / 8, at + P.NewVel / 8 + 3);
        }
        return image;
    }

    put(image) {
        this.cloth.f64().set(image, this.array.first / 8);
    }

    load(state) {
        this.put(this.image(state));
    }

    // FNV-1a 64 over every particle's Pinned byte and LinkCount, then each of
    // its links' Index and RestLength, as cloth_sheet_hash prints it.
    structureHash() {
        const P = this.L.Particle;
        const K = this.L.Link;
        const view = this.cloth.view();
        const memory = new Uint8Array(view.buffer);
        const fnv = new Fnv();
        for (let k = 0; k < this.count; ++k) {
            const p = this.array.first + k * P.Size;
            fnv.add(memory.subarray(p + P.Pinned, p + P.Pinned + 1));
            fnv.add(memory.subarray(p + P.LinkCount, p + P.LinkCount + 4));
            const links = view.getUint32(p + P.Links, true);
            for (let l = 0; l < view.getInt32(p + P.LinkCount, true); ++l) {
                const at = links + l * K.Size;
                fnv.add(memory.subarray(at + K.Index, at + K.Index + 4));
                fnv.add(memory.subarray(at + K.RestLength, at + K.RestLength + 8));
            }
        }
        return fnv.hex();
    }

    // FNV-1a 64 over Pos then Vel of every particle (WASM-ABI.md).
    stateHash() {
        return stateHash(this.cloth, this.L, this.array);
    }
}

// FNV-1a 64 over byte ranges, on two 32-bit halves (BigInt is slow here).
class Fnv {
    constructor() {
        this.high = 0xcbf29ce4;
        this.low = 0x84222325;
    }
    add(bytes) {
        let high = this.high;
        let low = this.low;
        for (let b = 0; b < bytes.length; ++b) {
            low ^= bytes[b];
            // (high:low) * 0x100000001b3 mod 2^64 = (high:low) * 0x1b3 + (low << 40)
            const l0 = (low & 0xffff) * 0x1b3;
            const l1 = (low >>> 16) * 0x1b3 + (l0 >>> 16);
            const newLow = ((l1 & 0xffff) << 16) | (l0 & 0xffff);
            high = (Math.imul(high, 0x1b3) + (l1 >>> 16) + (low << 8)) | 0;
            low = newLow;
        }
        this.high = high;
        this.low = low;
    }
    hex() {
        return (this.high >>> 0).toString(16).padStart(8, '0') + (this.low >>> 0).toString(16).padStart(8, '0');
    }
}

// The state hash of any particle array placed by the loader.
function stateHash(cloth, L, array) {
    const P = L.Particle;
    const memory = new Uint8Array(cloth.memory.buffer);
    const fnv = new Fnv();
    for (let k = 0; k < array.count; ++k) {
        const p = array.first + k * P.Size;
        fnv.add(memory.subarray(p + P.Pos, p + P.Pos + 24));
        fnv.add(memory.subarray(p + P.Vel, p + P.Vel + 24));
    }
    return fnv.hex();
}

module.exports = {Sheet, settings, startState, stateHash, Fnv};
