#pragma once

#include <QString>

#include <optional>

// Which Qt Quick scene graph draws the views.
enum class SceneGraph { openGL, software };

// What the choice rests on; all of it can be found without drawing anything.
struct GraphicsFacts {
    // QT_QUICK_BACKEND as set; empty when it is not.
    QString quickBackend;
    // LIBGL_ALWAYS_SOFTWARE asks Mesa for its software rasterizer.
    bool softwareGlForced = false;
    // The display hands OpenGL to a GPU driver (direct rendering through a device of its own).
    bool hasHardwareGl = false;
};

// OpenGL where a GPU draws it; elsewhere Qt Quick's software adaptation, which repaints only what
// changed, where OpenGL on the CPU redraws the whole window on every frame. QT_QUICK_BACKEND
// decides when it is set: then none, and Qt follows it.
std::optional<SceneGraph> chooseSceneGraph(const GraphicsFacts& facts);

// Mesa's reading of a boolean environment value: 1, true, yes or y, in any case.
bool isTrueEnvironmentValue(const QString& value);
