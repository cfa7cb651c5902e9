# SPDX-License-Identifier: MIT
"""Cloth plug-in for Blender: the Cloth module (Cloth.kzm) as the solver of
a mesh. Adds cloth-host's scenes, bakes any mesh with the module, keeps the
bake beside the .blend and shows it on every frame. docs/Blender.md has the
whole story.

The module and the kit library come with the add-on, for Linux and Windows
(cloth/linux-x86_64/, cloth/windows-x86_64/); the package cloth, inside the
add-on, is the only way to them.
"""

bl_info = {
    "name": "Cloth plug-in",
    "author": "The Cloth authors",
    "version": (1, 1, 0),
    "blender": (3, 4, 0),
    "location": "Properties > Physics > Cloth plug-in; Add > Mesh > Cloth Plug-in Scene",
    "description": "Bakes a mesh with the Cloth plug-in module: cloth-host's scenes or your own mesh, "
    "a cache beside the .blend that scrubs and exports",
    "category": "Physics",
}

import bpy  # noqa: E402

from . import handlers, operators, properties, ui  # noqa: E402

_register, _unregister = bpy.utils.register_classes_factory(
    (properties.ClothPluginProperties, *operators.classes, *ui.classes)
)


def register():
    _register()
    bpy.types.Object.cloth_plugin = bpy.props.PointerProperty(type=properties.ClothPluginProperties)
    bpy.types.VIEW3D_MT_mesh_add.append(operators.add_menu)
    handlers.register()


def unregister():
    handlers.unregister()
    bpy.types.VIEW3D_MT_mesh_add.remove(operators.add_menu)
    del bpy.types.Object.cloth_plugin
    _unregister()
