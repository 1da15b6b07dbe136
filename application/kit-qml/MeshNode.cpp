/*
 * Carries a shape::Mesh into the scene graph as indexed triangles. The constructor sets up empty
 * geometry and a vertex colour material, both deleted with the node, and each setMesh() replaces
 * the whole content.
 */
#include "MeshNode.h"

#include <QSGVertexColorMaterial>
#include <cstring>

namespace zelmor {

MeshNode::MeshNode() {
    // The 32-bit index type has to match the uint32_t indices that setMesh() copies.
    auto* geometry = new QSGGeometry(QSGGeometry::defaultAttributes_ColoredPoint2D(), 0, 0, QSGGeometry::UnsignedIntType);
    geometry->setDrawingMode(QSGGeometry::DrawTriangles);
    setGeometry(geometry);
    setFlag(QSGNode::OwnsGeometry);
    setMaterial(new QSGVertexColorMaterial);
    setFlag(QSGNode::OwnsMaterial);
}

void MeshNode::setMesh(const shape::Mesh& mesh) {
    // This checks the size only; the field order must agree as well, since vertices are copied as
    // raw bytes.
    static_assert(sizeof(shape::Vertex) == sizeof(QSGGeometry::ColoredPoint2D));
    QSGGeometry* g = geometry();
    g->allocate(int(mesh.vertices.size()), int(mesh.indices.size()));
    if (!mesh.vertices.empty()) std::memcpy(g->vertexData(), mesh.vertices.data(), mesh.vertices.size() * sizeof(shape::Vertex));
    if (!mesh.indices.empty()) std::memcpy(g->indexData(), mesh.indices.data(), mesh.indices.size() * sizeof(uint32_t));
    markDirty(QSGNode::DirtyGeometry);
}

}  // namespace zelmor
