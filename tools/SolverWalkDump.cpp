// Runs the humanoid walk (its out-of-reach variant, and one with a balance task on the feet) and
// prints every solved pose as hex floats, so that the builds with and without AVX can be compared
// bit for bit.
#include <cstdio>
#include <cstdlib>

#include "HumanoidFixture.h"
#include "IKSegment.h"
#include "IKTask.h"

namespace
{

void dumpWalk(float limbScale, uint32_t frames, bool balance)
{
    using namespace TestSupport;
    Humanoid humanoid;
    HumanoidWalk walk(limbScale);
    if (balance)
    {
        // Both parts on; the feet (task sections 3 and 4) carry the weight.
        humanoid.solver.addBalanceTask(2, true, true, 0);
        for (uint32_t foot : {3u, 4u})
        {
            humanoid.positionTasks[foot]->setForceTask(false, true);
            humanoid.positionTasks[foot]->setSupportRatio(0.5f);
        }
    }
    std::printf("walk %a%s\n", static_cast<double>(limbScale), balance ? " balance" : "");
    for (uint32_t frame = 0; frame < frames; ++frame)
    {
        walk.pose(frame);
        walk.applyTargets(humanoid);
        const bool ok = humanoid.solve();
        humanoid.solver.updateForwardKinematics();
        std::printf("frame %u %d\n", frame, ok ? 1 : 0);
        for (uint32_t i = 0; i < humanoid.solver.numSegments(); ++i)
        {
            Zel::IKSegment* s = humanoid.solver.getSegmentByIndex(i);
            float q[4], t[4], p[4];
            Zel::store4(q, *s->getLocalOrientation());
            Zel::store4(t, *s->getLocalTranslation());
            Zel::store4(p, *s->getGlobalPosition());
            std::printf("%u %a %a %a %a  %a %a %a  %a %a %a\n", i, q[0], q[1], q[2], q[3], t[0], t[1], t[2], p[0],
                        p[1], p[2]);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    const long frames = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 240;
    if (argc > 2 || frames <= 0 || frames > 100000)
    {
        std::fprintf(stderr, "usage: %s [frames 1..100000]\n", argv[0]);
        return 2;
    }
    dumpWalk(1.0f, static_cast<uint32_t>(frames), false);
    dumpWalk(1.15f, static_cast<uint32_t>(frames), false);
    dumpWalk(1.0f, static_cast<uint32_t>(frames), true);
    return 0;
}
