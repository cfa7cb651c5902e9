# SPDX-License-Identifier: MIT
# ClothWasm.mjs, the loader as an ES module, made from ClothWasm.js: the
# script as it stands, given a module object of its own to fill (as Node's
# require() gives it one), then that object's contents exported. So the
# loader's code is written once, and the two forms cannot drift apart.
#
#   cmake -DINPUT=ClothWasm.js -DOUTPUT=ClothWasm.mjs -P MakeEsModule.cmake
file(READ "${INPUT}" script)
# What the wrapper below relies on: the script fills module.exports when
# there is a module object.
if(NOT script MATCHES "typeof module === 'object' && module\\.exports\\)[^\n]*\n[ ]*module\\.exports = api;")
    message(FATAL_ERROR "${INPUT} no longer fills module.exports as MakeEsModule.cmake expects")
endif()
set(header [=[// SPDX-License-Identifier: MIT
// ClothWasm.mjs: the loader of Cloth.wasm as an ES module, for
//   import ClothWasm from './ClothWasm.mjs';
//   import { load, Layout } from './ClothWasm.mjs';
// The build makes it from ClothWasm.js, which follows unchanged; do not edit.
const module = { exports: {} };
]=])
set(footer [=[
const ClothWasm = module.exports;
export default ClothWasm;
export const { Layout, load } = ClothWasm;
]=])
string(CONCAT text "${header}" "${script}" "${footer}")
file(WRITE "${OUTPUT}.new" "${text}")
# Rewritten only when it changes, so its time stamp follows the loader's.
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
