// SPDX-License-Identifier: MIT
// The cloth step of Cloth.wasm in Node, on the sheet that cloth_bench steps
// natively (bench/Sheet.cpp, rebuilt value for value by Sheet.js), through
// the loader hostkit/ClothWasm.js as a web host calls it. A benchmark, not a
// test: scripts/bench-wasm.sh runs it beside cloth_bench and prints both.
//
//   node bench/wasm/StepBench.js [--module FILE] [--loader FILE] [--side N]
//        [--repetitions N] [--min-time SECONDS] [--methods 0,1,2]
//
// Like cloth_bench, each timed step starts from a freshly perturbed state of
// the sheet (one of a few draws, put back untimed), the time is CPU time,
// and a link is one spring of a free particle in one force evaluation (1, 2
// and 4 evaluations per step for Euler, Heun and Runge-Kutta). After a
// warm-up that lets V8 optimise the module, the methods take turns, each
// repetition stepping until it has min-time seconds; the fastest repetition
// is what the code does (other work on the machine only slows runs down).
// Prints one line per method: name, then fastest, median and slowest
// repetition in ns per link.
//
//   node bench/wasm/StepBench.js --against OTHER.wasm [options as above]
//
// times a second module in the same process, turn about with the first
// (each repetition of each method runs both, in alternating order), so that
// a busy spell of the machine hits both alike: the cost of a change, with
// OTHER.wasm built from the code before it. Prints the first module's
// lines, then the other's, then per method the ratio of the first to the
// other (fastest against fastest, and median against median).
//
//   node bench/wasm/StepBench.js --hash [--side N] [--steps N]
//
// prints the lines that cloth_sheet_hash SIDE STEPS prints natively.
'use strict';

const fs = require('fs');
const path = require('path');
const {Sheet, settings, startState} = require('./Sheet.js');

const Methods = [
    {name: 'Euler', value: 0, evaluations: 1},
    {name: 'Heun', value: 1, evaluations: 2},
    {name: 'RungeKutta4', value: 2, evaluations: 4},
];
const Draws = 4; // perturbed start states taken in turn

function options(argv) {
    const root = path.resolve(__dirname, '..', '..');
    const o = {
        module: path.join(root, 'build', 'linux-release', 'bin', 'Cloth.wasm'),
        loader: path.join(root, 'hostkit', 'ClothWasm.js'),
        side: 256,
        repetitions: 10,
        minTime: 0.5,
        methods: [0, 1, 2],
        hash: false,
        steps: 3,
        against: null,
    };
    for (let k = 0; k < argv.length; ++k) {
        const value = () => {
            if (k + 1 >= argv.length) {
                throw new Error(`${argv[k]} wants a value`);
            }
            return argv[++k];
        };
        switch (argv[k]) {
        case '--module': o.module = path.resolve(value()); break;
        case '--loader': o.loader = path.resolve(value()); break;
        case '--side': o.side = Number(value()); break;
        case '--repetitions': o.repetitions = Number(value()); break;
        case '--min-time': o.minTime = Number(value()); break;
        case '--methods': o.methods = value().split(',').map(Number); break;
        case '--hash': o.hash = true; break;
        case '--steps': o.steps = Number(value()); break;
        case '--against': o.against = path.resolve(value()); break;
        default: throw new Error(`unknown argument ${argv[k]}`);
        }
    }
    return o;
}

// CPU seconds of this process so far.
function cpuSeconds() {
    const usage = process.cpuUsage();
    return (usage.user + usage.system) / 1e6;
}

// A module with the sheet in its memory.
async function loadModule(ClothWasm, file, side) {
    const cloth = await ClothWasm.load(fs.readFileSync(file));
    if (cloth.identity() !== 'Cloth,51') {
        throw new Error(`${file} says ${JSON.stringify(cloth.identity())}, not Cloth,51`);
    }
    return {file, cloth, sheet: new Sheet(cloth, ClothWasm.Layout, side)};
}

function median(sorted) {
    const n = sorted.length;
    return n % 2 ? sorted[(n - 1) / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

async function main() {
    const o = options(process.argv.slice(2));
    const ClothWasm = require(o.loader);
    const modules = [await loadModule(ClothWasm, o.module, o.side)];
    if (o.against !== null) {
        modules.push(await loadModule(ClothWasm, o.against, o.side));
    }
    const {cloth, sheet} = modules[0];

    if (o.hash) {
        console.log(`structure ${sheet.structureHash()}`);
        console.log(`state 0 ${sheet.stateHash()}`);
        const start = sheet.image(startState(o.side, 0));
        for (const method of Methods) {
            const address = settings(cloth, ClothWasm.Layout, method.value);
            sheet.put(start);
            for (let s = 0; s < o.steps; ++s) {
                cloth.step(sheet.array, address);
            }
            console.log(`${method.name} state ${o.steps} ${sheet.stateHash()}`);
        }
        return;
    }

    for (const m of modules) {
        m.draws = [];
        for (let d = 1; d <= Draws; ++d) {
            m.draws.push(m.sheet.image(startState(o.side, d)));
        }
        m.turn = 0;
        m.runs = o.methods.map((k) => {
            const method = Methods[k];
            return {method, settings: settings(m.cloth, ClothWasm.Layout, method.value), times: []};
        });
    }
    // Steps module m with `run`'s method until `seconds` of CPU time have
    // been spent in steps; returns the seconds per step.
    const stepFor = (m, run, seconds) => {
        let spent = 0;
        let steps = 0;
        while (spent < seconds || steps < 2) {
            m.sheet.put(m.draws[m.turn++ % Draws]);
            const start = cpuSeconds();
            m.cloth.step(m.sheet.array, run.settings);
            spent += cpuSeconds() - start;
            ++steps;
        }
        return spent / steps;
    };
    // V8 compiles a module at once with its baseline compiler and optimises
    // functions as they run: a second of steps of each method first.
    for (const m of modules) {
        for (const run of m.runs) {
            stepFor(m, run, 1.0);
        }
    }
    for (let r = 0; r < o.repetitions; ++r) {
        for (let k = 0; k < o.methods.length; ++k) {
            // The modules take turns, the first one first every other time.
            const order = r % 2 ? [...modules].reverse() : modules;
            for (const m of order) {
                const run = m.runs[k];
                const links = m.sheet.freeLinks * run.method.evaluations;
                run.times.push((stepFor(m, run, o.minTime) / links) * 1e9);
            }
        }
    }
    for (const m of modules) {
        const name = m === modules[0] ? 'Cloth.wasm' : `against ${m.file}:`;
        console.log(`# ${name} in Node ${process.version}, ${o.side} x ${o.side} sheet, ${m.sheet.freeLinks} links ` +
            `of free particles, ${o.repetitions} repetitions of ${o.minTime} s: ns per link (CPU time)`);
        console.log('# method fastest median slowest');
        for (const run of m.runs) {
            const t = [...run.times].sort((a, b) => a - b);
            console.log(`${run.method.name} ${t[0].toFixed(3)} ${median(t).toFixed(3)} ${t[t.length - 1].toFixed(3)}`);
        }
    }
    if (modules.length > 1) {
        console.log('# method: the first module\'s time over the other\'s, fastest and median');
        for (let k = 0; k < o.methods.length; ++k) {
            const [a, b] = modules.map((m) => [...m.runs[k].times].sort((x, y) => x - y));
            console.log(`# ${modules[0].runs[k].method.name} ${(a[0] / b[0]).toFixed(3)} ` +
                `${(median(a) / median(b)).toFixed(3)}`);
        }
    }
}

main().catch((error) => {
    console.error(`StepBench.js: ${error.message}`);
    process.exit(1);
});
