// A folder of models for the gallery's browser test and its screenshot: the
// sample house with its textures, the house again with its glass texture
// missing, a house cut short (a failure), and a few shapes made as glTF here
// and turned into model files by ulvtool.
const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');

// One glTF file of one node, each part a primitive with its material.
function writeGltf(file, parts) {
    const chunks = [];
    let length = 0;
    const accessors = [];
    const views = [];
    const add = (values, type, components, kind) => {
        const bytes = Buffer.from(new kind(values).buffer);
        views.push({ buffer: 0, byteOffset: length, byteLength: bytes.length });
        chunks.push(bytes);
        length += bytes.length;
        const accessor = {
            bufferView: views.length - 1,
            componentType: kind === Uint32Array ? 5125 : 5126,
            count: values.length / components,
            type,
        };
        if (type === 'VEC3' && kind === Float32Array) {
            accessor.min = [0, 1, 2].map((c) => Math.min(...values.filter((_, i) => i % 3 === c)));
            accessor.max = [0, 1, 2].map((c) => Math.max(...values.filter((_, i) => i % 3 === c)));
        }
        accessors.push(accessor);
        return accessors.length - 1;
    };
    const materials = [];
    const primitives = parts.map((part) => {
        if (!materials.includes(part.material)) materials.push(part.material);
        return {
            attributes: {
                POSITION: add(part.positions, 'VEC3', 3, Float32Array),
                NORMAL: add(part.normals, 'VEC3', 3, Float32Array),
                TEXCOORD_0: add(part.uvs, 'VEC2', 2, Float32Array),
            },
            indices: add(part.indices, 'SCALAR', 1, Uint32Array),
            material: materials.indexOf(part.material),
        };
    });
    const bin = path.basename(file).replace(/\.gltf$/, '.bin');
    fs.writeFileSync(path.join(path.dirname(file), bin), Buffer.concat(chunks));
    fs.writeFileSync(file, JSON.stringify({
        asset: { version: '2.0' },
        scene: 0,
        scenes: [{ nodes: [0] }],
        nodes: [{ mesh: 0 }],
        meshes: [{ primitives }],
        materials: materials.map((name) => ({ name })),
        accessors,
        bufferViews: views,
        buffers: [{ uri: bin, byteLength: length }],
    }));
}

// A flat quad from four corners (counter-clockwise seen from the front),
// its texture repeated `repeat` times across.
function quad(corners, repeat = 1) {
    const [a, b, c] = corners;
    const u = [0, 1, 2].map((i) => b[i] - a[i]);
    const v = [0, 1, 2].map((i) => c[i] - a[i]);
    const n = [u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]];
    const size = Math.hypot(...n);
    return {
        positions: corners.flat(),
        normals: [].concat(...corners.map(() => n.map((x) => x / size))),
        uvs: [0, repeat, repeat, repeat, repeat, 0, 0, 0],
        indices: [0, 1, 2, 0, 2, 3],
    };
}

function merged(material, pieces) {
    const part = { material, positions: [], normals: [], uvs: [], indices: [] };
    for (const piece of pieces) {
        const first = part.positions.length / 3;
        part.positions.push(...piece.positions);
        part.normals.push(...piece.normals);
        part.uvs.push(...piece.uvs);
        part.indices.push(...piece.indices.map((i) => i + first));
    }
    return part;
}

// A box of wood from (x0, y0, z0) to (x1, y1, z1).
function box(material, [x0, y0, z0], [x1, y1, z1]) {
    return merged(material, [
        quad([[x0, y0, z1], [x1, y0, z1], [x1, y1, z1], [x0, y1, z1]]),
        quad([[x1, y0, z0], [x0, y0, z0], [x0, y1, z0], [x1, y1, z0]]),
        quad([[x1, y0, z1], [x1, y0, z0], [x1, y1, z0], [x1, y1, z1]]),
        quad([[x0, y0, z0], [x0, y0, z1], [x0, y1, z1], [x0, y1, z0]]),
        quad([[x0, y1, z1], [x1, y1, z1], [x1, y1, z0], [x0, y1, z0]]),
        quad([[x0, y0, z0], [x1, y0, z0], [x1, y0, z1], [x0, y0, z1]]),
    ]);
}

// A round tower of `sides` sides, radius r, from y0 to y1.
function tower(material, sides, r, y0, y1) {
    const pieces = [];
    for (let k = 0; k < sides; k++) {
        const a = (2 * Math.PI * k) / sides, b = (2 * Math.PI * (k + 1)) / sides;
        const p = (angle, y) => [r * Math.sin(angle), y, r * Math.cos(angle)];
        pieces.push(quad([p(a, y0), p(b, y0), p(b, y1), p(a, y1)]));
    }
    return merged(material, pieces);
}

// A pointed roof of `sides` sides over radius r, from y0 up to the tip at y1.
function spire(material, sides, r, y0, y1) {
    const pieces = [];
    for (let k = 0; k < sides; k++) {
        const a = (2 * Math.PI * k) / sides, b = (2 * Math.PI * (k + 1)) / sides;
        const p = (angle) => [r * Math.sin(angle), y0, r * Math.cos(angle)];
        const tip = [0, y1, 0];
        // A quad whose last two corners meet at the tip.
        pieces.push(quad([p(a), p(b), tip, tip]));
    }
    return merged(material, pieces);
}

const shapes = {
    'crate.gltf': [box('wood', [-1, -1, -1], [1, 1, 1])],
    'tower.gltf': [tower('metal', 12, 1, 0, 4), spire('wood', 12, 1.3, 4, 6)],
    'gate.gltf': [
        box('wood', [-2, 0, -0.3], [-1.2, 3, 0.3]),
        box('wood', [1.2, 0, -0.3], [2, 3, 0.3]),
        box('metal', [-2.4, 3, -0.5], [2.4, 3.6, 0.5]),
        box('glass', [-1.2, 2.2, -0.05], [1.2, 3, 0.05]),
    ],
};

// Makes the folder `root`/game; `hostile` adds a model whose name is markup.
function makeModels(root, { ulvtool, source, hostile }) {
    const game = path.join(root, 'game');
    const props = path.join(game, 'props');
    const shapesFolder = path.join(game, 'shapes');
    for (const folder of [game, props, shapesFolder]) fs.mkdirSync(folder, { recursive: true });
    const sample = fs.readFileSync(path.join(source, 'examples', 'sample.mod'));
    const textures = ['WOOD.BMP', 'Metal.bmp', 'GLASS.bmp'];
    const copyTextures = (folder, names) => {
        for (const name of names) fs.copyFileSync(path.join(source, 'examples', name), path.join(folder, name));
    };
    fs.writeFileSync(path.join(game, 'house.mod'), sample);
    copyTextures(game, textures);
    fs.writeFileSync(path.join(props, 'shed.mod'), sample);
    copyTextures(props, ['WOOD.BMP', 'Metal.bmp']);
    fs.writeFileSync(path.join(props, 'broken.mod'), sample.subarray(0, sample.length - 5));
    for (const [name, parts] of Object.entries(shapes)) {
        const gltf = path.join(shapesFolder, name);
        writeGltf(gltf, parts);
        execFileSync(ulvtool, [gltf, gltf.replace(/\.gltf$/, '.mod')], {
            env: { ...process.env, ULVTOOL_LEAVE_TEXTURES: '1' },
        });
        fs.rmSync(gltf);
        fs.rmSync(gltf.replace(/\.gltf$/, '.bin'));
    }
    copyTextures(shapesFolder, textures);
    if (hostile) fs.writeFileSync(path.join(props, hostile), sample);
    return game;
}

module.exports = { makeModels };
