// SPDX-License-Identifier: MIT
// Cloth.wasm repeats what Cloth.kzm did (the files of tests/wasm/WasmCases.cpp)
// and every byte is compared, NaN payloads included. Pure logic, no I/O:
// Node (RunWasmTests.js) and a headless browser both run it. In a page it
// defines the global ClothDifferential, in Node require() returns it.
//
//   await ClothDifferential.runCases(ClothWasm, wasmBytes, caseBytes)
//       -> {cases, doubles, mismatches, first}
//   await ClothDifferential.runGolden(ClothWasm, wasmBytes, goldenBytes, steps)
//       -> [{method, hash}], the state hash of docs/Integrating.md
//   await ClothDifferential.runSettings(ClothWasm, wasmBytes, settingsBytes)
//       -> {texts, mismatches, first}
(function (root, factory) {
    'use strict';
    const api = factory();
    if (typeof module === 'object' && module.exports) {
        module.exports = api;
    } else {
        root.ClothDifferential = api;
        root.runCases = api.runCases;
    }
})(typeof globalThis !== 'undefined' ? globalThis : this, function () {
    'use strict';

    const StateBytes = 104; // a particle's bytes but its Links address
    const LinksNull = 0;
    const LinksNeverRead = 1; // LinkCount <= 0: an address past the memory, which traps if read
    const NeverReadAddress = 0xfffffff0;

    function bytesOf(data) {
        if (data instanceof Uint8Array) {
            return data;
        }
        if (ArrayBuffer.isView(data)) {
            return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
        }
        return new Uint8Array(data);
    }

    // Reads the little-endian numbers of a case file in order.
    function Reader(data, magic) {
        const bytes = bytesOf(data);
        const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
        let at = 0;
        const reader = {
            bytes: function (n) {
                const out = bytes.subarray(at, at + n);
                if (out.length !== n) {
                    throw new Error('case file cut short at byte ' + at);
                }
                at += n;
                return out;
            },
            u8: function () {
                return reader.bytes(1)[0];
            },
            u32: function () {
                const v = view.getUint32(at, true);
                at += 4;
                return v;
            },
            i32: function () {
                const v = view.getInt32(at, true);
                at += 4;
                return v;
            },
            end: function () {
                return at === bytes.length;
            },
        };
        const found = String.fromCharCode.apply(null, reader.bytes(8));
        if (found !== magic) {
            throw new Error('not a ' + magic + ' file (found "' + found + '")');
        }
        return reader;
    }

    function hex(bytes) {
        let text = '';
        for (let k = bytes.length - 1; k >= 0; --k) {
            text += (bytes[k] < 16 ? '0' : '') + bytes[k].toString(16);
        }
        return text;
    }

    // A cloth as the file gives it, laid out in the module's memory: the
    // particles' 104 bytes, their Links, the links themselves, the settings.
    function placeCloth(cloth, reader, count) {
        const Layout = cloth.Layout;
        const settingsBytes = reader.bytes(32);
        const states = [];
        const modes = [];
        let linkTotal = 0;
        for (let i = 0; i < count; ++i) {
            const state = reader.bytes(StateBytes);
            const mode = reader.u32();
            states.push(state);
            modes.push(mode);
            if (mode !== LinksNull && mode !== LinksNeverRead) {
                linkTotal += new DataView(state.buffer, state.byteOffset + 100, 4).getInt32(0, true);
            }
        }
        const array = cloth.particles(count, linkTotal);
        const settings = cloth.settings();
        const memory = new Uint8Array(cloth.memory.buffer);
        const view = cloth.view();
        memory.set(settingsBytes, settings);
        let link = 0;
        const linksAddress = [];
        for (let i = 0; i < count; ++i) {
            const record = array.first + (i * Layout.Particle.Size);
            memory.set(states[i], record);
            let links = 0;
            if (modes[i] === LinksNeverRead) {
                links = NeverReadAddress;
            } else if (modes[i] !== LinksNull) {
                links = array.links + (link * Layout.Link.Size);
                link += view.getInt32(record + Layout.Particle.LinkCount, true);
            }
            view.setUint32(record + Layout.Particle.Links, links, true);
            linksAddress.push(links);
        }
        memory.set(reader.bytes(linkTotal * Layout.Link.Size), array.links);
        const linkBytes = memory.slice(array.links, array.links + (linkTotal * Layout.Link.Size));
        return { array: array, settings: settings, linksAddress: linksAddress, linkBytes: linkBytes };
    }

    function GridPattern(offset) {
        return ((offset * 131) + 17) & 0xff;
    }

    function Tally() {
        return {
            cases: 0,
            doubles: 0,
            mismatches: 0,
            first: null,
            // expected and actual: the bytes as one little-endian hexadecimal number
            note: function (what, expected, actual) {
                this.mismatches += 1;
                if (this.first === null) {
                    this.first = Object.assign({ expected: hex(expected), actual: hex(actual) }, what);
                }
            },
        };
    }

    function sameBytes(a, b) {
        for (let k = 0; k < a.length; ++k) {
            if (a[k] !== b[k]) {
                return false;
            }
        }
        return true;
    }

    // Compares [address, address + expected.length) of the memory with
    // expected, 8 bytes (a double) at a time; the last piece may be shorter.
    function compare(tally, memory, address, expected, what) {
        for (let k = 0; k < expected.length; k += 8) {
            const want = expected.subarray(k, Math.min(k + 8, expected.length));
            const got = memory.subarray(address + k, address + k + want.length);
            if (want.length === 8) {
                tally.doubles += 1;
            }
            if (!sameBytes(want, got)) {
                tally.note(Object.assign({ byte: k }, what), want, got);
            }
        }
    }

    function runGrid(cloth, reader, array, tally, where) {
        const Layout = cloth.Layout;
        const kind = reader.u8();
        const countI = reader.i32();
        const countJ = reader.i32();
        const grid = cloth.grid(kind, countI, countJ);
        const size = Layout.Grid.Points + (Layout.Grid.Block * Math.max(0, countI));
        let memory = new Uint8Array(cloth.memory.buffer);
        for (let k = 0; k < size; ++k) {
            memory[grid + k] = GridPattern(k);
        }
        const view = cloth.view();
        view.setUint8(grid + Layout.Grid.Kind, kind);
        view.setInt32(grid + Layout.Grid.CountI, countI, true);
        view.setInt32(grid + Layout.Grid.CountJ, countJ, true);
        cloth.writeBack(grid, array);
        memory = new Uint8Array(cloth.memory.buffer);
        const inside = new Uint8Array(size);
        inside.fill(1, Layout.Grid.Kind, Layout.Grid.Kind + 1);
        inside.fill(1, Layout.Grid.CountI, Layout.Grid.CountJ + 4);
        for (let i = 0; i < countI; ++i) {
            for (let j = 0; j < countJ; ++j) {
                const offset = Layout.Grid.Points + (Layout.Grid.Block * i) + (24 * j);
                compare(tally, memory, grid + offset, reader.bytes(24), Object.assign({ kind: kind, i: i, j: j }, where));
                inside.fill(1, offset, offset + 24);
            }
        }
        // Every other byte of the record as the host left it.
        for (let k = 0; k < size; ++k) {
            if (inside[k] === 0 && memory[grid + k] !== GridPattern(k)) {
                tally.note(Object.assign({ kind: kind, untouchedByte: k }, where), [GridPattern(k)], [memory[grid + k]]);
                break;
            }
        }
    }

    async function runCases(ClothWasm, wasmBytes, caseBytes) {
        const cloth = await ClothWasm.load(wasmBytes);
        cloth.Layout = ClothWasm.Layout;
        const reader = Reader(caseBytes, 'CLOTHWC1');
        const cases = reader.u32();
        const tally = Tally();
        for (let c = 0; c < cases; ++c) {
            cloth.reset();
            const count = reader.u32();
            const steps = reader.u32();
            const grids = reader.u32();
            const placed = placeCloth(cloth, reader, count);
            for (let step = 0; step < steps; ++step) {
                cloth.step(placed.array, placed.settings);
                const memory = new Uint8Array(cloth.memory.buffer);
                for (let i = 0; i < count; ++i) {
                    const record = placed.array.first + (i * ClothWasm.Layout.Particle.Size);
                    compare(tally, memory, record, reader.bytes(StateBytes), { case: c, step: step + 1, particle: i });
                }
            }
            // Links, padding and the links themselves as they were.
            const view = cloth.view();
            for (let i = 0; i < count; ++i) {
                const record = placed.array.first + (i * ClothWasm.Layout.Particle.Size);
                if (view.getUint32(record + 104, true) !== placed.linksAddress[i] || view.getUint32(record + 108, true) !== 0) {
                    tally.note({ case: c, particle: i, field: 'Links' }, [], []);
                }
            }
            const memory = new Uint8Array(cloth.memory.buffer);
            const links = memory.subarray(placed.array.links, placed.array.links + placed.linkBytes.length);
            if (!sameBytes(placed.linkBytes, links)) {
                tally.note({ case: c, field: 'links' }, [], []);
            }
            for (let g = 0; g < grids; ++g) {
                runGrid(cloth, reader, placed.array, tally, { case: c, grid: g });
            }
            tally.cases += 1;
        }
        if (!reader.end()) {
            throw new Error('case file longer than its cases');
        }
        return { cases: tally.cases, doubles: tally.doubles, mismatches: tally.mismatches, first: tally.first };
    }

    // FNV-1a 64 over Pos then Vel of every particle, as 16 hex digits.
    function stateHash(cloth, array) {
        const memory = new Uint8Array(cloth.memory.buffer);
        let hash = 0xcbf29ce484222325n;
        for (let i = 0; i < array.count; ++i) {
            const record = array.first + (i * 112);
            for (const [from, to] of [[0, 24], [48, 72]]) {
                for (let k = record + from; k < record + to; ++k) {
                    hash ^= BigInt(memory[k]);
                    hash = (hash * 0x100000001b3n) & 0xffffffffffffffffn;
                }
            }
        }
        return hash.toString(16).padStart(16, '0');
    }

    async function runGolden(ClothWasm, wasmBytes, goldenBytes, steps) {
        const cloth = await ClothWasm.load(wasmBytes);
        cloth.Layout = ClothWasm.Layout;
        const reader = Reader(goldenBytes, 'CLOTHWG1');
        const sheets = reader.u32();
        const hashes = [];
        for (let n = 0; n < sheets; ++n) {
            cloth.reset();
            const placed = placeCloth(cloth, reader, reader.u32());
            for (let step = 0; step < steps; ++step) {
                cloth.step(placed.array, placed.settings);
            }
            const method = cloth.view().getInt32(placed.settings + ClothWasm.Layout.Settings.Method, true);
            hashes.push({ method: method, hash: stateHash(cloth, placed.array) });
        }
        return hashes;
    }

    async function runSettings(ClothWasm, wasmBytes, settingsBytes) {
        const cloth = await ClothWasm.load(wasmBytes);
        const reader = Reader(settingsBytes, 'CLOTHWS1');
        const texts = reader.u32();
        const tally = Tally();
        for (let t = 0; t < texts; ++t) {
            cloth.reset();
            const text = reader.bytes(reader.u32());
            const expected = reader.bytes(32);
            const settings = cloth.settings();
            new Uint8Array(cloth.memory.buffer).fill(0xa5, settings, settings + 32);
            cloth.settingsFromText(text, settings);
            const got = new Uint8Array(cloth.memory.buffer).slice(settings, settings + 32);
            if (!sameBytes(expected, got)) {
                tally.note({ text: t, bytes: text.length }, expected, got);
            }
            tally.cases += 1;
        }
        return { texts: tally.cases, mismatches: tally.mismatches, first: tally.first };
    }

    return Object.freeze({
        runCases: runCases,
        runGolden: runGolden,
        runSettings: runSettings,
        stateHash: stateHash,
    });
});
