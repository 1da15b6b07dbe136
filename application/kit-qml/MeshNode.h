#pragma once

#include "ShapeGeometry.h"

#include <QSGGeometryNode>

namespace zelmor {

// A scene-graph node that draws a mesh of vertex-coloured triangles.
class MeshNode : public QSGGeometryNode {
public:
    MeshNode();
    void setMesh(const shape::Mesh& mesh);
};

}  // namespace zelmor
