// SPDX-License-Identifier: MIT
// What Cloth.wasm is made of, read from its sections: no imports, exactly
// the exports of the interface, one custom section, cloth.version, saying
// "Cloth <version>" (no names, no debug information), and in its code only
// instructions whose results every engine gives alike, none that grows the
// memory. Every instruction of every function is
// decoded; an opcode this walker does not know fails the check, so relaxed
// SIMD (0xFD 0x100 and up, the fused multiply-adds among them) and whatever
// a newer compiler might emit cannot pass unseen.
//
// Scalar floating-point arithmetic, too. Where one operand of + - * / is
// NaN, or the result is a NaN made of numbers, the engine gives the NaN of
// the processor under it, and V8's TurboFan on x86 swaps the operands of a
// scalar f64.add and f64.mul (f64x2 keeps their order). The step's kernel
// (every function with f64x2 arithmetic) holds the operand order and x86's
// NaN rule (src/dynamics/X86NaNRule.h) in f64x2 instructions alone, so it
// must hold no scalar arithmetic at all. Outside it, each scalar f64.add,
// f64.sub, f64.mul, f64.div and f64.sqrt must be one that ScalarOutsideKernel
// names with the reason why no NaN can meet it.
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

// Scalar f64 arithmetic: sqrt, add, sub, mul, div; with ceil, floor, trunc,
// nearest, min and max, none of which the kernel may hold either.
const ScalarF64 = { 0x9f: 'f64.sqrt', 0xa0: 'f64.add', 0xa1: 'f64.sub', 0xa2: 'f64.mul', 0xa3: 'f64.div' };
const ScalarF64Other = { 0x9b: 'f64.ceil', 0x9c: 'f64.floor', 0x9d: 'f64.trunc', 0x9e: 'f64.nearest', 0xa4: 'f64.min', 0xa5: 'f64.max' };
// f64x2 arithmetic (0xFD 0xEC to 0xF7: abs, neg, sqrt, add, sub, mul, div,
// min, max, pmin, pmax) marks a function of the kernel.
const F64x2First = 0xec;
const F64x2Last = 0xf7;

// The scalar arithmetic outside the kernel, all of it in one function: the
// settings reader's decimal to double (fast_float), on its exact path for a
// short mantissa w (w <= 2^53, converted from an integer with
// f64.convert_i64_u) and a small exponent q (|q| <= 22): w * 10^q, 10^q * w
// or w / 10^-q, the power of ten loaded from a table of exact doubles. Both
// operands are finite numbers, and a product or quotient of finite numbers
// with a divisor of at least 1 is a number: no NaN can enter or come out, so
// neither the operand order nor the processor's NaN rule can change a bit.
// A new scalar operation anywhere fails the check until it is shown as safe
// here.
const ScalarOutsideKernel = {
    'f64.mul': 2,
    'f64.div': 1,
};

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

// Every instruction of every function body; counts of the SIMD opcodes over
// all of them, and for each function its counts of floating-point ones.
function walkCode(bytes, r, counts, perFunction) {
    const functions = r.leb();
    for (let f = 0; f < functions; ++f) {
        const own = { simdF64: 0, scalar: {} };
        perFunction.push(own);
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
                if (simd >= F64x2First && simd <= F64x2Last) {
                    own.simdF64 += 1;
                }
                continue;
            }
            if (op === 0x40) {
                counts.memoryGrow = (counts.memoryGrow || 0) + 1;
            }
            const scalarName = ScalarF64[op] || ScalarF64Other[op];
            if (scalarName) {
                own.scalar[scalarName] = (own.scalar[scalarName] || 0) + 1;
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
    const perFunction = [];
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
                walkCode(bytes, Reader(bytes, r.at, end), counts, perFunction);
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
    problems.push(...checkScalarArithmetic(perFunction));
    return problems;
}

// No scalar arithmetic in the kernel; outside it, what ScalarOutsideKernel
// names, no more and no less.
function checkScalarArithmetic(perFunction) {
    const problems = [];
    const outside = {};
    let kernelFunctions = 0;
    let outsideFunctions = 0;
    perFunction.forEach((own, f) => {
        const names = Object.keys(own.scalar);
        if (own.simdF64 > 0) {
            kernelFunctions += 1;
            if (names.length > 0) {
                problems.push(`function ${f} of the kernel holds scalar ${JSON.stringify(own.scalar)}: ` +
                              'its NaNs would escape the operand order and x86\'s NaN rule');
            }
            return;
        }
        const counted = names.filter((name) => Object.values(ScalarF64).includes(name));
        if (counted.length > 0) {
            outsideFunctions += 1;
        }
        for (const name of counted) {
            outside[name] = (outside[name] || 0) + own.scalar[name];
        }
    });
    if (kernelFunctions === 0) {
        problems.push('no function with f64x2 arithmetic: the kernel is missing');
    }
    const found = JSON.stringify(Object.keys(outside).sort().map((name) => [name, outside[name]]));
    const wanted = JSON.stringify(Object.keys(ScalarOutsideKernel).sort().map((name) => [name, ScalarOutsideKernel[name]]));
    if (found !== wanted || outsideFunctions > 1) {
        problems.push(`scalar arithmetic outside the kernel: ${found} in ${outsideFunctions} functions, ` +
                      `where the decimal reader's exact path has ${wanted} in one (ModuleCheck.js says why those are safe)`);
    }
    return problems;
}

module.exports = { check: check };
