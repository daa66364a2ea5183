/*
 * Picks the scene graph from graphics facts, and reads boolean environment values.
 */
#include "SceneGraphChoice.h"

std::optional<SceneGraph> chooseSceneGraph(const GraphicsFacts& facts)
{
    if (!facts.quickBackend.isEmpty())
        return std::nullopt;
    if (facts.softwareGlForced || !facts.hasHardwareGl)
        return SceneGraph::software;
    return SceneGraph::openGL;
}

bool isTrueEnvironmentValue(const QString& value)
{
    // Spaces and case are ignored: " YES " counts, "2" does not.
    const QString v = value.trimmed().toLower();
    return v == QLatin1String("1") || v == QLatin1String("true") || v == QLatin1String("yes") || v == QLatin1String("y");
}
