// SPDX-License-Identifier: MIT
// What Cloth.wasm is made of, read from its sections: no imports, exactly
// the exports of the interface, one custom section, cloth.version, saying
// "Cloth <version>" (no names, no debug information), and in its code only
// instructions whose results every engine gives alike, none that grows the
// memory. Every instruction of every function is
// decoded; an opcode this walker does not know fails the check, so relaxed
// SIMD (0xFD 0x100 and up, the fused multiply-adds among them) and whatever
// a newer compiler might emit cannot pass unseen.
'use strict';

const Exports = {
    memory: 2, // kind: memory
    __heap_base: 3, // global
    PluginNameQX7: 0, // function
    PluginExecQX72: 0,
    PluginExecQX73: 0,
    ClothSettingsFromText: 0,
};

function Reader(bytes, at, end) {
    const r = {
        at: at,
        end: end,
        byte: function () {
            if (r.at >= r.end) {
                throw new Error('read past the end of a section');
            }
            return bytes[r.at++];
        },
        leb: function () {
            let result = 0;
            let shift = 0;
            for (;;) {
                const b = r.byte();
                if (shift < 35) {
                    result += (b & 0x7f) * Math.pow(2, shift);
                }
                shift += 7;
                if ((b & 0x80) === 0) {
                    return result;
                }
            }
        },
        skip: function (n) {
            r.at += n;
        },
        name: function () {
            const n = r.leb();
            const text = Buffer.from(bytes.subarray(r.at, r.at + n)).toString('utf8');
            r.at += n;
            return text;
        },
    };
    return r;
}

// Immediates of the one-byte opcodes, by kind.
const None = 'none';
const plain = {};
function mark(kind, from, to) {
    for (let op = from; op <= (to === undefined ? from : to); ++op) {
        plain[op] = kind;
    }
}
mark(None, 0x00, 0x01); // unreachable, nop
mark('block', 0x02, 0x04); // block, loop, if
mark(None, 0x05); // else
mark(None, 0x0b); // end
mark('index', 0x0c, 0x0d); // br, br_if
mark('table', 0x0e); // br_table
mark(None, 0x0f); // return
mark('index', 0x10); // call
mark('two', 0x11); // call_indirect
mark(None, 0x1a, 0x1b); // drop, select
mark('index', 0x20, 0x24); // local and global get/set/tee
mark('memarg', 0x28, 0x3e); // loads and stores
mark('index', 0x3f, 0x40); // memory.size, memory.grow
mark('leb', 0x41, 0x42); // i32.const, i64.const
mark('f32', 0x43);
mark('f64', 0x44);
mark(None, 0x45, 0xc4); // comparisons, arithmetic, conversions, sign extension

// 0xFC: saturating conversions (0-7), bulk memory (8-17).
function fcImmediates(op, r) {
    if (op <= 7) {
        return;
    }
    if (op === 8) {
        r.leb();
        r.byte(); // memory.init: data index, memory 0
    } else if (op === 9) {
        r.leb(); // data.drop
    } else if (op === 10) {
        r.byte();
        r.byte(); // memory.copy
    } else if (op === 11) {
        r.byte(); // memory.fill
    } else {
        throw new Error('unknown instruction 0xfc ' + op);
    }
}

// Opcodes below 0x100 that SIMD128 as finished leaves unassigned (it has
// 236 instructions). Compilers of the relaxed SIMD proposal's early days put
// their instructions there: clang 14's -mrelaxed-simd emits f64x2.fma as
// 0xFD 0xCF.
const SimdGaps = new Set([
    0x9a, 0xa2, 0xa5, 0xa6, 0xaf, 0xb0, 0xb2, 0xb3, 0xb4, 0xbb, 0xc2, 0xc5, 0xc6, 0xcf, 0xd0, 0xd2, 0xd3, 0xd4, 0xe2,
    0xee,
]);

// 0xFD: SIMD128 as finished; relaxed SIMD (0x100 on, and the gaps above) is
// refused.
function fdImmediates(op, r) {
    if (op > 0xff || SimdGaps.has(op)) {
        throw new Error('relaxed SIMD or unknown instruction 0xfd 0x' + op.toString(16));
    }
    if (op <= 0x0b || op === 0x5c || op === 0x5d) {
        r.leb();
        r.leb(); // memarg of v128 loads and stores
    } else if (op === 0x0c || op === 0x0d) {
        r.skip(16); // v128.const, i8x16.shuffle
    } else if (op >= 0x15 && op <= 0x22) {
        r.byte(); // extract and replace lane
    } else if (op >= 0x54 && op <= 0x5b) {
        r.leb();
        r.leb();
        r.byte(); // load and store lane
    }
}

// Every instruction of every function body; counts of some, for a look.
function walkCode(bytes, r, counts) {
    const functions = r.leb();
    for (let f = 0; f < functions; ++f) {
        const size = r.leb();
        const body = Reader(bytes, r.at, r.at + size);
        r.skip(size);
        const groups = body.leb();
        for (let g = 0; g < groups; ++g) {
            body.leb();
            body.byte();
        }
        while (body.at < body.end) {
            const op = body.byte();
            if (op === 0xfc) {
                fcImmediates(body.leb(), body);
                continue;
            }
            if (op === 0xfd) {
                const simd = body.leb();
                fdImmediates(simd, body);
                counts[simd] = (counts[simd] || 0) + 1;
                continue;
            }
            if (op === 0x40) {
                counts.memoryGrow = (counts.memoryGrow || 0) + 1;
            }
            const kind = plain[op];
            if (kind === undefined) {
                throw new Error('unknown instruction 0x' + op.toString(16) + ' in function ' + f);
            }
            if (kind === 'block') {
                const type = body.byte();
                if (type !== 0x40 && type < 0x7b) {
                    throw new Error('block with a type index');
                }
            } else if (kind === 'index' || kind === 'leb') {
                body.leb();
            } else if (kind === 'two' || kind === 'memarg') {
                body.leb();
                body.leb();
            } else if (kind === 'table') {
                const n = body.leb();
                for (let k = 0; k <= n; ++k) {
                    body.leb();
                }
            } else if (kind === 'f32') {
                body.skip(4);
            } else if (kind === 'f64') {
                body.skip(8);
            }
        }
        if (body.at !== body.end) {
            throw new Error('function ' + f + ' ends inside an instruction');
        }
    }
}

// version: the project's version, which the section cloth.version must
// give after "Cloth ".
function check(bytes, version) {
    const problems = [];
    const exported = {};
    const counts = {};
    const custom = [];
    let imports = 0;
    const r = Reader(bytes, 8, bytes.length);
    try {
        while (r.at < r.end) {
            const id = r.byte();
            const size = r.leb();
            const end = r.at + size;
            if (id === 0) {
                const s = Reader(bytes, r.at, end);
                const name = s.name();
                custom.push({ name: name, text: Buffer.from(bytes.subarray(s.at, end)).toString('latin1') });
            } else if (id === 2) {
                imports = Reader(bytes, r.at, end).leb();
            } else if (id === 7) {
                const s = Reader(bytes, r.at, end);
                const n = s.leb();
                for (let k = 0; k < n; ++k) {
                    const name = s.name();
                    exported[name] = s.byte();
                    s.leb();
                }
            } else if (id === 10) {
                walkCode(bytes, Reader(bytes, r.at, end), counts);
            }
            r.at = end;
        }
    } catch (e) {
        problems.push(e.message);
    }
    if (imports !== 0) {
        problems.push(imports + ' imports');
    }
    const names = Object.keys(exported).sort();
    const wanted = Object.keys(Exports).sort();
    if (JSON.stringify(names) !== JSON.stringify(wanted)) {
        problems.push('exports ' + names.join(', ') + ' instead of ' + wanted.join(', '));
    }
    for (const name of wanted) {
        if (name in exported && exported[name] !== Exports[name]) {
            problems.push('export ' + name + ' of kind ' + exported[name]);
        }
    }
    const customNames = custom.map((section) => section.name).join(', ');
    if (customNames !== 'cloth.version') {
        problems.push('custom sections ' + (customNames || 'none') + ' instead of cloth.version alone');
    }
    const wantedVersion = 'Cloth ' + version;
    for (const section of custom.filter((section) => section.name === 'cloth.version')) {
        if (section.text !== wantedVersion) {
            problems.push('cloth.version says ' + JSON.stringify(section.text) + ', not ' + JSON.stringify(wantedVersion));
        }
    }
    // Only the host grows the memory (the loader, when it places records), so
    // a host's views of it stay valid across calls into the module.
    if (counts.memoryGrow) {
        problems.push(counts.memoryGrow + ' memory.grow instructions');
    }
    // The walker saw the kernel: f64x2.add (0xf0), .mul (0xf2), .div (0xf3), .sqrt (0xef).
    for (const op of [0xef, 0xf0, 0xf2, 0xf3]) {
        if (!counts[op]) {
            problems.push('no instruction 0xfd 0x' + op.toString(16) + ' found: the SIMD128 kernel is missing');
        }
    }
    return problems;
}

module.exports = { check: check };
