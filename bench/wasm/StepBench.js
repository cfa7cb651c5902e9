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

async function main() {
    const o = options(process.argv.slice(2));
    const ClothWasm = require(o.loader);
    const cloth = await ClothWasm.load(fs.readFileSync(o.module));
    if (cloth.identity() !== 'Cloth,51') {
        throw new Error(`${o.module} says ${JSON.stringify(cloth.identity())}, not Cloth,51`);
    }
    const sheet = new Sheet(cloth, ClothWasm.Layout, o.side);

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

    const draws = [];
    for (let d = 1; d <= Draws; ++d) {
        draws.push(sheet.image(startState(o.side, d)));
    }
    const runs = o.methods.map((m) => {
        const method = Methods[m];
        return {method, settings: settings(cloth, ClothWasm.Layout, method.value), times: []};
    });
    let turn = 0;
    // Steps `run`'s method until `seconds` of CPU time have been spent in
    // steps; returns the seconds per step.
    const stepFor = (run, seconds) => {
        let spent = 0;
        let steps = 0;
        while (spent < seconds || steps < 2) {
            sheet.put(draws[turn++ % Draws]);
            const start = cpuSeconds();
            cloth.step(sheet.array, run.settings);
            spent += cpuSeconds() - start;
            ++steps;
        }
        return spent / steps;
    };
    // V8 compiles a module at once with its baseline compiler and optimises
    // functions as they run: a second of steps of each method first.
    for (const run of runs) {
        stepFor(run, 1.0);
    }
    for (let r = 0; r < o.repetitions; ++r) {
        for (const run of runs) {
            const links = sheet.freeLinks * run.method.evaluations;
            run.times.push((stepFor(run, o.minTime) / links) * 1e9);
        }
    }
    console.log(`# Cloth.wasm in Node ${process.version}, ${o.side} x ${o.side} sheet, ${sheet.freeLinks} links ` +
        `of free particles, ${o.repetitions} repetitions of ${o.minTime} s: ns per link (CPU time)`);
    console.log('# method fastest median slowest');
    for (const run of runs) {
        const t = [...run.times].sort((a, b) => a - b);
        const median = t.length % 2 ? t[(t.length - 1) / 2] : (t[t.length / 2 - 1] + t[t.length / 2]) / 2;
        console.log(`${run.method.name} ${t[0].toFixed(3)} ${median.toFixed(3)} ${t[t.length - 1].toFixed(3)}`);
    }
}

main().catch((error) => {
    console.error(`StepBench.js: ${error.message}`);
    process.exit(1);
});
