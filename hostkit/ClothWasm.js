// SPDX-License-Identifier: MIT
// ClothWasm: loads Cloth.wasm and lays out the host's records in its memory.
// A plain script without dependencies: in a page it defines the global
// ClothWasm, in Node require() returns the same object; ClothWasm.mjs, the
// ES module, is this file as it stands with an export added. The records
// keep the layouts of the native header with 32-bit addresses. README.md of
// the wasm32 archive is the reference of everything below.
(function (root, factory) {
    'use strict';
    const api = factory();
    if (typeof module === 'object' && module.exports) {
        module.exports = api;
    } else {
        root.ClothWasm = api;
    }
})(typeof globalThis !== 'undefined' ? globalThis : this, function () {
    'use strict';

    const Layout = Object.freeze({
        Particle: Object.freeze({
            Size: 112, Pos: 0, NewPos: 24, Vel: 48, NewVel: 72, Pinned: 96, LinkCount: 100, Links: 104,
        }),
        Link: Object.freeze({ Size: 16, Index: 0, RestLength: 8 }),
        Settings: Object.freeze({ Size: 32, K0: 0, K1: 8, C: 16, T0: 24, Method: 28 }),
        Grid: Object.freeze({ Kind: 0, CountI: 4, CountJ: 8, Points: 432, Block: 6168, SlotsPerBlock: 257 }),
    });

    const PageBytes = 65536;

    function alignUp(value, align) {
        return Math.ceil(value / align) * align;
    }

    function readUtf16(view, address) {
        const units = [];
        for (let at = address; ; at += 2) {
            const unit = view.getUint16(at, true);
            if (unit === 0) {
                return String.fromCharCode.apply(null, units);
            }
            units.push(unit);
        }
    }

    // The text of the module's custom section cloth.version ("Cloth 1.1.0"),
    // or '' for a module without one.
    function versionOf(module) {
        const sections = WebAssembly.Module.customSections(module, 'cloth.version');
        return sections.length === 1 ? new TextDecoder().decode(sections[0]) : '';
    }

    // One loaded module and the records placed in its memory: a bump
    // allocator from __heap_base up, emptied by reset().
    function Cloth(module, instance) {
        const exports = instance.exports;
        const memory = exports.memory;
        const heapBase = exports.__heap_base.value;
        let top = heapBase;

        // Views of the memory, taken again once it has grown: growing it
        // detaches the old buffer and every view of it.
        let buffer = null;
        let views = null;
        function current() {
            if (buffer !== memory.buffer) {
                buffer = memory.buffer;
                views = { data: new DataView(buffer), f64: new Float64Array(buffer), u8: new Uint8Array(buffer) };
            }
            return views;
        }

        const cloth = {
            exports: exports,
            memory: memory,
            version: versionOf(module),
            identity: function () {
                return readUtf16(current().data, exports.PluginNameQX7());
            },
            reset: function () {
                top = heapBase;
            },
            allocate: function (size, align) {
                const at = alignUp(top, align === undefined ? 8 : align);
                const end = at + Math.max(0, size);
                if (end > memory.buffer.byteLength) {
                    memory.grow(Math.ceil((end - memory.buffer.byteLength) / PageBytes));
                }
                current().u8.fill(0, at, end);
                top = end;
                return at;
            },
            particles: function (count, linkCount) {
                const base = cloth.allocate(8 + Layout.Particle.Size * count, 8);
                const first = base + 8;
                cloth.view().setBigInt64(base, BigInt(count), true);
                const links = cloth.allocate(Layout.Link.Size * (linkCount || 0), 8);
                const variable = cloth.allocate(4, 4);
                cloth.view().setUint32(variable, first, true);
                return { variable: variable, first: first, links: links, count: count };
            },
            settings: function () {
                return cloth.allocate(Layout.Settings.Size, 8);
            },
            grid: function (kind, countI, countJ) {
                const at = cloth.allocate(Layout.Grid.Points + Layout.Grid.Block * Math.max(0, countI), 8);
                const view = cloth.view();
                view.setUint8(at + Layout.Grid.Kind, kind);
                view.setInt32(at + Layout.Grid.CountI, countI, true);
                view.setInt32(at + Layout.Grid.CountJ, countJ, true);
                return at;
            },
            step: function (array, settings) {
                exports.PluginExecQX72(0, array.variable, settings);
            },
            writeBack: function (grid, array) {
                exports.PluginExecQX73(grid, array.variable);
            },
            settingsFromText: function (bytes, settings) {
                const saved = top;
                const at = cloth.allocate(bytes.length, 1);
                current().u8.set(bytes, at);
                exports.ClothSettingsFromText(at, bytes.length, settings);
                top = saved; // the copy was only for this call
            },
            // The whole memory as a DataView, a Float64Array and a
            // Uint8Array: the same objects until the memory grows.
            view: function () {
                return current().data;
            },
            f64: function () {
                return current().f64;
            },
            bytes: function () {
                return current().u8;
            },
        };
        return cloth;
    }

    // source: the file's bytes (ArrayBuffer, a typed array, a Node Buffer), a
    // compiled WebAssembly.Module, or a fetch() Response or the promise of
    // one, compiled as it streams in (the server must send the type
    // application/wasm). The module imports nothing.
    async function load(source) {
        let given = await source;
        if (given instanceof WebAssembly.Module) {
            return Cloth(given, await WebAssembly.instantiate(given, {}));
        }
        if (typeof Response === 'function' && given instanceof Response) {
            if (!given.ok) {
                throw new Error(`${given.url || 'Cloth.wasm'}: HTTP ${given.status}`);
            }
            if (typeof WebAssembly.instantiateStreaming === 'function') {
                const streamed = await WebAssembly.instantiateStreaming(given, {});
                return Cloth(streamed.module, streamed.instance);
            }
            given = await given.arrayBuffer();
        }
        const result = await WebAssembly.instantiate(given, {});
        return Cloth(result.module, result.instance);
    }

    return Object.freeze({ Layout: Layout, load: load });
});
