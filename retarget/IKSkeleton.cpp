// The character skeleton base: the character file's Actor section, the common initialisation,
// bone paths and the base frame update.
#include "IKSkeleton.h"

#include <cstdio>

#include "SolveBackoff.h"

IKSkeleton::~IKSkeleton() = default;

void IKSkeleton::update()
{
    // Without both, as after a failed init, a frame does nothing here.
    if (m_pSolver && m_pDef)
        solveWithBackoff(*m_pSolver, maxIterations());
}

// Example: a MaxIterations of -5 or 0 gives 0, 20 gives 20, and no definition gives 0.
uint32_t IKSkeleton::maxIterations() const
{
    // A negative count would wrap to some four thousand million iterations a frame.
    return m_pDef && m_pDef->MaxIterations > 0 ? static_cast<uint32_t>(m_pDef->MaxIterations) : 0;
}

bool IKSkeleton::readActor(const char* path)
{
    if (!path)
        return false;

    OptionsFile options;
    if (!options.load(path))
    {
        std::printf("ERROR: Unable to parse Actor from: kvoActor.ini\n");
        return false;
    }

    // Each scale reads as 1 and each rotation angle and translation component as 0 when the Actor
    // section lacks its key.
    m_Scale = options.getFloat("Actor", "Scale", 1.0f);
    m_SourceScale = options.getFloat("Actor", "SourceScale", 1.0f);
    const float rx = options.getFloat("Actor", "SourceRotationX", 0.0f);
    const float ry = options.getFloat("Actor", "SourceRotationY", 0.0f);
    const float rz = options.getFloat("Actor", "SourceRotationZ", 0.0f);
    m_SourceRotation = eulerRotation(rx, ry, rz);
    m_SourceTranslation.x = options.getFloat("Actor", "SourceTranslationX", 0.0f);
    m_SourceTranslation.y = options.getFloat("Actor", "SourceTranslationY", 0.0f);
    m_SourceTranslation.z = options.getFloat("Actor", "SourceTranslationZ", 0.0f);

    // init is virtual, so the kind's override runs; the kinds' overrides call the base init first.
    if (!init(options))
    {
        std::printf("ERROR: Unable to init Actor from kvoActor.ini\n");
        return false;
    }
    return true;
}

bool IKSkeleton::init(const OptionsFile& options)
{
    const std::string path = options.getString("Actor", "SolvantaDef", std::string());
    m_pDef = loadSolverDefinition(path);
    if (m_pDef)
    {
        m_PCoefficient = m_pDef->PCoefficient;
        if (createSolver() && setupTasks(options) && applySolverSettings(false))
            return true;
    }
    // Any failed step leaves neither solver nor definition, so hasSolver turns false and update
    // skips the solve.
    m_pSolver.reset();
    m_pDef = nullptr;
    return false;
}

std::string IKSkeleton::getBonePath(const Zel::IKSegment* segment)
{
    if (!segment)
        return std::string();
    // Built leaf first, each parent's name put in front; the loop takes depth minus one steps up.
    // Example: a hand at depth 3 under arm under root gives |root|arm|hand, and depth 1 gives
    // |hand alone.
    std::string path = std::string("|") + segment->getName();
    const uint32_t depth = segment->getDepth();
    const Zel::IKSegment* current = segment;
    for (uint32_t step = 1; step < depth; ++step)
    {
        current = current->getParent();
        if (current)
            path = std::string("|") + current->getName() + path;
    }
    return path;
}

void IKSkeleton::setName(const std::string& name)
{
    // Assigning a name to itself is skipped.
    if (&name != &m_Name)
        m_Name = name;
}
