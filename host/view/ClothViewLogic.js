// SPDX-License-Identifier: MIT
// The web view's logic that needs no browser: numbers as cloth-host writes
// them, number fields that take a comma, the settings file and the pins list
// the page saves, the live cloth's history, and cloth-host's divergence check
// and likely cause, ported so that live mode says what a run would say.
// A plain script without dependencies: in the page it defines the global
// ClothViewLogic, in Node require() returns the same object
// (tests/hostprogram/ViewLogicTest.js tests it there).
(function (root, factory) {
    'use strict';
    const api = factory();
    if (typeof module === 'object' && module.exports) {
        module.exports = api;
    } else {
        root.ClothViewLogic = api;
    }
})(typeof globalThis !== 'undefined' ? globalThis : this, function () {
    'use strict';

    // ---- Numbers as cloth-host writes them ----------------------------------

    const signBit = new DataView(new ArrayBuffer(8));

    // The shortest text that reads back as the same value, as C++'s
    // std::to_chars writes it and cloth-host prints numbers: 5, 0.05, 1e-07,
    // 1e+22, the whole digits of a large integer when they are no longer.
    function shortest(x) {
        if (x !== x) {
            signBit.setFloat64(0, x);
            return (signBit.getUint8(0) & 0x80) !== 0 ? '-nan' : 'nan';
        }
        if (x === Infinity || x === -Infinity) {
            return x > 0 ? 'inf' : '-inf';
        }
        if (x === 0) {
            return Object.is(x, -0) ? '-0' : '0';
        }
        const magnitude = Math.abs(x);
        const parts = magnitude.toExponential().split('e'); // the shortest digits
        const digits = parts[0].replace('.', '');
        const exponent = Number(parts[1]);
        const scientific = digits[0] + (digits.length > 1 ? '.' + digits.slice(1) : '') + 'e' +
            (exponent < 0 ? '-' : '+') + (Math.abs(exponent) < 10 ? '0' : '') + String(Math.abs(exponent));
        let fixed;
        if (exponent < 0) {
            fixed = '0.' + '0'.repeat(-exponent - 1) + digits;
        } else if (digits.length > exponent + 1) {
            fixed = digits.slice(0, exponent + 1) + '.' + digits.slice(exponent + 1);
        } else {
            fixed = BigInt(magnitude).toString(); // an integer: its exact digits, as long as the shortest
        }
        return (x < 0 ? '-' : '') + (fixed.length <= scientific.length ? fixed : scientific);
    }

    // A number typed into a field: digits with one decimal separator, a full
    // stop or a comma, and an optional exponent. Anything else is refused
    // with the reason, never read as some other number: a browser's own
    // number field would turn "0,5" into 5.
    function parseDecimal(typed) {
        const text = String(typed).trim();
        if (text === '') {
            return { error: 'a number is needed' };
        }
        if (text.indexOf('.') >= 0 && text.indexOf(',') >= 0) {
            return { error: '"' + text + '" has both a full stop and a comma: use one decimal separator, no thousands' };
        }
        if (!/^[+-]?(\d+([.,]\d*)?|[.,]\d+)([eE][+-]?\d+)?$/.test(text)) {
            return { error: '"' + text + '" is not a number' };
        }
        const value = Number(text.replace(',', '.'));
        if (!isFinite(value)) {
            return { error: '"' + text + '" is beyond the largest number' };
        }
        return { value: value };
    }

    // ---- What the page saves --------------------------------------------------

    // A double for the settings file: the shortest digits that the module's
    // reader turns back into the same bits, as a whole number with an
    // exponent (75e-1 for 7.5) as the example settings file writes them, so
    // that it reads the same whatever decimal separator the machine's
    // locale gives the module.
    function iniNumber(x) {
        if (!isFinite(x)) {
            throw new Error('a settings file cannot hold ' + String(x));
        }
        if (Object.is(x, -0)) {
            return '-0';
        }
        if (Number.isInteger(x) && Math.abs(x) < 1e21) {
            return String(x);
        }
        const parts = Math.abs(x).toExponential().split('e');
        const digits = parts[0].replace('.', '');
        return (x < 0 ? '-' : '') + digits + 'e' + String(Number(parts[1]) - (digits.length - 1));
    }

    // The settings record as a [Setup] section: comment lines first.
    function settingsIni(settings, comments) {
        const lines = (comments || []).map(function (line) { return '; ' + line; });
        lines.push('[Setup]');
        lines.push('ClothC=' + iniNumber(settings.C));
        lines.push('ClothK0=' + iniNumber(settings.K0));
        lines.push('ClothK1=' + iniNumber(settings.K1));
        lines.push('ClothT0=' + String(settings.T0 | 0));
        lines.push('ClothMethod=' + String(settings.Method | 0));
        return lines.join('\n') + '\n';
    }

    // The settings record's 32 little-endian bytes as its fields, and back.
    function settingsOf(bytes) {
        const data = new DataView(bytes.buffer, bytes.byteOffset, 32);
        return {
            K0: data.getFloat64(0, true), K1: data.getFloat64(8, true), C: data.getFloat64(16, true),
            T0: data.getInt32(24, true), Method: data.getInt32(28, true)
        };
    }

    // The pinned particles as cloth-host --pins reads them: one particle
    // index per line, '#' starting a comment.
    function pinsText(indices, comments) {
        const lines = (comments || []).map(function (line) { return '# ' + line; });
        indices.forEach(function (index) { lines.push(String(index)); });
        return lines.join('\n') + '\n';
    }

    // A saved picture's name says what it shows: the run's cloth or the live
    // one, and at which step.
    function pictureName(scene, live, step) {
        return scene + '-' + (live ? 'live' : 'run') + '-step-' + String(step) + '.png';
    }

    // ---- The title, as cloth-host captions its pictures ---------------------

    function methodName(method) {
        switch (method) {
        case 1:
            return 'Heun';
        case 2:
            return 'Runge-Kutta 4';
        case 0:
            return 'semi-implicit Euler';
        default:
            return 'semi-implicit Euler (Method ' + String(method) + ')';
        }
    }

    function runTitle(scene, countI, countJ, settings) {
        return scene + ' ' + String(countI) + ' x ' + String(countJ) + ', ' + methodName(settings.Method) + ', K0 ' +
            shortest(settings.K0) + ', K1 ' + shortest(settings.K1) + ', C ' + shortest(settings.C);
    }

    // ---- The live cloth's history --------------------------------------------

    // The last moments of the live cloth, as many as fit a budget of bytes:
    // the oldest go first, the newest always stays.
    function LiveHistory(budget) {
        this.budget = budget;
        this.entries = [];
        this.sizes = [];
        this.bytes = 0;
    }
    LiveHistory.prototype.push = function (entry, bytes) {
        this.entries.push(entry);
        this.sizes.push(bytes);
        this.bytes += bytes;
        while (this.entries.length > 1 && this.bytes > this.budget) {
            this.entries.shift();
            this.bytes -= this.sizes.shift();
        }
    };
    // Replaces the newest entry (the same moment, edited).
    LiveHistory.prototype.replaceLast = function (entry, bytes) {
        this.entries.pop();
        this.bytes -= this.sizes.pop();
        this.push(entry, bytes);
    };
    LiveHistory.prototype.dropAfter = function (index) {
        while (this.entries.length > index + 1) {
            this.entries.pop();
            this.bytes -= this.sizes.pop();
        }
    };
    LiveHistory.prototype.at = function (index) { return this.entries[index]; };
    LiveHistory.prototype.last = function () { return this.entries[this.entries.length - 1]; };
    Object.defineProperty(LiveHistory.prototype, 'length', { get: function () { return this.entries.length; } });

    // ---- cloth-host's divergence check (hostkit/Divergence.cpp) ------------------
    // The same rule and the same words, in the same arithmetic, so that live
    // mode stops where a run would warn. tests/hostprogram/DivergenceCases.txt
    // holds the cases both must agree on.

    const ReachFactor = 1000;
    const SpeedFactor = 10 * ReachFactor;

    function rounded(value) {
        return shortest(Math.round(value));
    }

    // Particles are read from values (a Float64Array): particle p's Pos at
    // base + p * stride, its Vel velocity doubles further on.
    function DivergenceWatch(values, base, stride, count) {
        const centre = [0, 0, 0];
        for (let p = 0; p < count; ++p) {
            for (let axis = 0; axis < 3; ++axis) {
                centre[axis] += values[base + (p * stride) + axis] / count;
            }
        }
        let size = 1;
        for (let p = 0; p < count; ++p) {
            const at = base + (p * stride);
            const dx = values[at] - centre[0];
            const dy = values[at + 1] - centre[1];
            const dz = values[at + 2] - centre[2];
            size = Math.max(size, Math.sqrt((dx * dx) + (dy * dy) + (dz * dz)));
        }
        this.centre = centre;
        this.reach = ReachFactor * size;
        this.speed = SpeedFactor * size;
        this.step = -1;
    }

    // After a step: nothing while every particle stays within the bound, the
    // first time one leaves it { step, particle, detail }, then nothing again.
    DivergenceWatch.prototype.check = function (step, values, base, stride, velocity, count) {
        if (this.step >= 0) {
            return null;
        }
        const c = this.centre;
        const reach2 = this.reach * this.reach;
        const speed2 = this.speed * this.speed;
        for (let p = 0; p < count; ++p) {
            const at = base + (p * stride);
            const dx = values[at] - c[0];
            const dy = values[at + 1] - c[1];
            const dz = values[at + 2] - c[2];
            const vx = values[at + velocity];
            const vy = values[at + velocity + 1];
            const vz = values[at + velocity + 2];
            const away = (dx * dx) + (dy * dy) + (dz * dz);
            // Written so that NaN fails too.
            if (!(away <= reach2) || !((vx * vx) + (vy * vy) + (vz * vz) <= speed2)) {
                const distance = Math.sqrt(away);
                const speed = Math.sqrt((vx * vx) + (vy * vy) + (vz * vz));
                this.step = step;
                const finite = isFinite(distance) && isFinite(speed);
                return {
                    step: step,
                    particle: p,
                    detail: finite ? 'is ' + rounded(distance) + ' from the scene\'s centre, moving at ' +
                        rounded(speed) + ' (bound ' + rounded(this.reach) + ' and ' + rounded(this.speed) +
                        ' per second)' : 'has a position or velocity that is not a finite number'
                };
            }
        }
        return null;
    };

    // The warning for what check() found, and what happens next if given:
    // cloth-host says "the run goes on to its end".
    function divergenceMessage(found, next) {
        return 'the cloth diverged at step ' + String(found.step) + ': particle ' + String(found.particle) + ' ' +
            found.detail + (next ? '; ' + next : '');
    }

    // The setting most likely behind a cloth that diverged: damping outside
    // what the step can follow (C < 0, or C above 2 / dt), or a setting that
    // is not finite; stiffness cannot, the module caps the springs' pull.
    function likelyCause(settings, timeStep) {
        const k0 = shortest(settings.K0);
        const k1 = shortest(settings.K1);
        const c = shortest(settings.C);
        const limit = 2 / timeStep;
        if (!isFinite(settings.K0) || !isFinite(settings.K1) || !isFinite(settings.C)) {
            return 'a setting that is not a finite number (ClothK0 ' + k0 + ', ClothK1 ' + k1 + ', ClothC ' + c + ')';
        }
        if (settings.C < 0) {
            return 'negative damping (ClothC ' + c + ')';
        }
        if (settings.C > limit) {
            return 'damping too strong for the time step (ClothC ' + c + ', above 2 / ' + shortest(timeStep) +
                ' s = ' + shortest(limit) + ': each step overshoots, reversing the velocity and growing it)';
        }
        return 'none of the settings explains it (ClothK0 ' + k0 + ', ClothK1 ' + k1 + ', ClothC ' + c + ')';
    }

    // ---- The live cloth's records ----------------------------------------------

    // The module's records for the cloth in the given state (Pos then Vel of
    // every particle, six doubles each), with the run's pins and links, and a
    // settings record of the given 32 bytes: built as cloth-host builds its
    // own. layout is ClothWasm.Layout, wasm a loaded module; data holds the
    // page's pinned, linkCounts, linkIndex and restLength bytes; grid its
    // kind, countI and countJ.
    function buildRecords(layout, wasm, data, state, settingsBytes, grid) {
        const count = data.pinned.length;
        const counts = new DataView(data.linkCounts.buffer, data.linkCounts.byteOffset, data.linkCounts.length);
        const index = new DataView(data.linkIndex.buffer, data.linkIndex.byteOffset, data.linkIndex.length);
        wasm.reset();
        const array = wasm.particles(count, data.linkIndex.length / 4);
        const settings = wasm.settings();
        const gridRecord = wasm.grid(grid.kind, grid.countI, grid.countJ);
        const view = wasm.view(); // after every allocation, which may grow the memory
        const memory = new Uint8Array(view.buffer);
        let link = 0;
        for (let p = 0; p < count; ++p) {
            const at = array.first + (p * layout.Particle.Size);
            memory.set(state.subarray(48 * p, (48 * p) + 24), at + layout.Particle.Pos);
            memory.set(state.subarray((48 * p) + 24, (48 * p) + 48), at + layout.Particle.Vel);
            memory[at + layout.Particle.Pinned] = data.pinned[p];
            const links = counts.getInt32(4 * p, true);
            view.setInt32(at + layout.Particle.LinkCount, links, true);
            view.setUint32(at + layout.Particle.Links, links > 0 ? array.links + (link * layout.Link.Size) : 0, true);
            for (let e = 0; e < links; ++e, ++link) {
                const record = array.links + (link * layout.Link.Size);
                view.setInt32(record + layout.Link.Index, index.getInt32(4 * link, true), true);
                memory.set(data.restLength.subarray(8 * link, (8 * link) + 8), record + layout.Link.RestLength);
            }
        }
        memory.set(settingsBytes, settings);
        return { array: array, settings: settings, grid: gridRecord, count: count };
    }

    // FNV-1a 64 over Pos then Vel of every particle, as cloth-host prints it:
    // 16 hex digits, computed in two 32-bit halves.
    function stateHash(layout, wasm, records) {
        const memory = new Uint8Array(wasm.view().buffer);
        let high = 0xcbf29ce4;
        let low = 0x84222325;
        for (let p = 0; p < records.count; ++p) {
            const at = records.array.first + (p * layout.Particle.Size);
            for (let part = 0; part < 2; ++part) {
                const from = at + (part === 0 ? layout.Particle.Pos : layout.Particle.Vel);
                for (let b = from; b < from + 24; ++b) {
                    low = (low ^ memory[b]) >>> 0;
                    // (high, low) * 0x100000001b3 = * 0x1b3, plus low shifted up by 40 bits
                    const product = low * 0x1b3;
                    high = (Math.imul(high, 0x1b3) + Math.floor(product / 4294967296) + (low << 8)) >>> 0;
                    low = product >>> 0;
                }
            }
        }
        const hex = function (value) { return ('0000000' + value.toString(16)).slice(-8); };
        return hex(high) + hex(low);
    }

    // ---- The floor and the framing --------------------------------------------

    // The box around the finite points of the given position arrays (x, y, z
    // each), or null when there is none.
    function boxOf(arrays) {
        const low = [Infinity, Infinity, Infinity];
        const high = [-Infinity, -Infinity, -Infinity];
        arrays.forEach(function (values) {
            for (let n = 0; n + 2 < values.length; n += 3) {
                const x = values[n];
                const y = values[n + 1];
                const z = values[n + 2];
                if (isFinite(x) && isFinite(y) && isFinite(z)) {
                    low[0] = Math.min(low[0], x);
                    low[1] = Math.min(low[1], y);
                    low[2] = Math.min(low[2], z);
                    high[0] = Math.max(high[0], x);
                    high[1] = Math.max(high[1], y);
                    high[2] = Math.max(high[2], z);
                }
            }
        });
        return low[0] <= high[0] ? { low: low, high: high } : null;
    }

    // The floor under a box as cloth-host lays it under its pictures: 12% of
    // the box's largest span below its lowest point, 8% wider on every side.
    function floorUnder(box) {
        const extent = Math.max(box.high[0] - box.low[0], box.high[1] - box.low[1], box.high[2] - box.low[2], 1e-6);
        const z = box.low[2] - (0.12 * extent);
        const margin = 0.08 * extent;
        const x0 = box.low[0] - margin;
        const y0 = box.low[1] - margin;
        const x1 = box.high[0] + margin;
        const y1 = box.high[1] + margin;
        return { z: z, corners: [[x0, y0, z], [x1, y0, z], [x1, y1, z], [x0, y1, z]] };
    }

    // The pictures' view (its directions kept) framing a box and its floor
    // instead: what the page shows when the run's own framing cannot serve.
    function viewOfBox(view, box, floor) {
        const dot = function (a, b) { return (a[0] * b[0]) + (a[1] * b[1]) + (a[2] * b[2]); };
        const points = floor.corners.slice();
        for (let corner = 0; corner < 8; ++corner) {
            points.push([(corner & 1) ? box.high[0] : box.low[0], (corner & 2) ? box.high[1] : box.low[1],
                (corner & 4) ? box.high[2] : box.low[2]]);
        }
        const across = points.map(function (p) { return dot(p, view.right); });
        const up = points.map(function (p) { return dot(p, view.up); });
        const depth = points.map(function (p) { return dot(p, view.eye); });
        const middle = function (values) { return 0.5 * (Math.min.apply(null, values) + Math.max.apply(null, values)); };
        const span = function (values) { return Math.max(Math.max.apply(null, values) - Math.min.apply(null, values), 1e-6); };
        const a = middle(across);
        const b = middle(up);
        const d = middle(depth);
        const result = Object.assign({}, view);
        result.centre = [0, 1, 2].map(function (axis) {
            return (view.right[axis] * a) + (view.up[axis] * b) + (view.eye[axis] * d);
        });
        result.width = span(across);
        result.height = span(up);
        result.depth = span(depth);
        return result;
    }

    return Object.freeze({
        shortest: shortest,
        parseDecimal: parseDecimal,
        iniNumber: iniNumber,
        settingsIni: settingsIni,
        settingsOf: settingsOf,
        pinsText: pinsText,
        pictureName: pictureName,
        methodName: methodName,
        runTitle: runTitle,
        LiveHistory: LiveHistory,
        DivergenceWatch: DivergenceWatch,
        divergenceMessage: divergenceMessage,
        likelyCause: likelyCause,
        buildRecords: buildRecords,
        stateHash: stateHash,
        boxOf: boxOf,
        floorUnder: floorUnder,
        viewOfBox: viewOfBox
    });
});
