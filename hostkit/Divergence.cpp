// SPDX-License-Identifier: MIT
#include "Divergence.h"

#include "NumberText.h"

#include <algorithm>
#include <cmath>

namespace hostkit {
namespace {

// The bound: a thousand times the scene's size, and a speed that crosses
// that size ten times a second; a hanging cloth stays far inside both.
constexpr double ReachFactor = 1000.0;
constexpr double SpeedFactor = 10.0 * ReachFactor;

// What can make a run blow up, from the step's stability. A spring of
// stiffness k on a particle of mass m = 0.001 rings at sqrt(k / m), and an
// explicit step of dt = 0.005 follows that only while sqrt(k / m) * dt < 2,
// that is k < 4 m / dt^2 = 160. Yet no stiffness can make the particles run
// away: the module caps the springs' and gravity's acceleration at 0.48, so
// a stiffer spring, or one of negative stiffness, only jitters, never grows
// (ClothK0 = 1e12 hangs like the default). Damping is not capped: C * Vel
// is taken off the acceleration with the velocity at the start of the step
// at every stage, so every method scales the velocity by (1 - C * dt) per
// step, which grows when C < 0 and when C * dt > 2: C above 2 / dt = 400.
constexpr double DampingLimit = 2.0 / CLOTH_TIME_STEP;

double Distance(const Dbl3D &a, const Dbl3D &b)
{
    return std::sqrt(((a.X - b.X) * (a.X - b.X)) + ((a.Y - b.Y) * (a.Y - b.Y)) + ((a.Z - b.Z) * (a.Z - b.Z)));
}

double Length(const Dbl3D &v)
{
    return std::sqrt((v.X * v.X) + (v.Y * v.Y) + (v.Z * v.Z));
}

// A length or speed for the message: whole units are plenty.
std::string Rounded(double value)
{
    return Shortest(std::round(value));
}

} // namespace

DivergenceWatch::DivergenceWatch(std::span<const Dbl3D> start)
{
    for (const Dbl3D &p : start) {
        centre_.X += p.X / static_cast<double>(start.size());
        centre_.Y += p.Y / static_cast<double>(start.size());
        centre_.Z += p.Z / static_cast<double>(start.size());
    }
    double size = 1.0;
    for (const Dbl3D &p : start) {
        size = std::max(size, Distance(p, centre_));
    }
    reach_ = ReachFactor * size;
    speed_ = SpeedFactor * size;
}

std::optional<std::string> DivergenceWatch::Check(std::int64_t step, const ClothParticle *particles, std::size_t count)
{
    if (Diverged()) {
        return std::nullopt;
    }
    for (std::size_t p = 0; p < count; ++p) {
        const ClothParticle &particle = particles[p]; // NOLINT(cppcoreguidelines-pro-bounds-pointer-arithmetic)
        const Dbl3D &at = particle.Pos;
        const Dbl3D &v = particle.Vel;
        const double away = ((at.X - centre_.X) * (at.X - centre_.X)) + ((at.Y - centre_.Y) * (at.Y - centre_.Y)) +
                            ((at.Z - centre_.Z) * (at.Z - centre_.Z));
        // Squares, to spare a root per particle; written so that NaN fails too.
        if (!(away <= reach_ * reach_) || !((v.X * v.X) + (v.Y * v.Y) + (v.Z * v.Z) <= speed_ * speed_)) {
            const double distance = Distance(at, centre_);
            const double speed = Length(v);
            step_ = step;
            const bool finite = std::isfinite(distance) && std::isfinite(speed);
            return "the cloth diverged at step " + std::to_string(step) + ": particle " + std::to_string(p) +
                   (finite ? " is " + Rounded(distance) + " from the scene's centre, moving at " + Rounded(speed) +
                                 " (bound " + Rounded(reach_) + " and " + Rounded(speed_) + " per second)"
                           : " has a position or velocity that is not a finite number");
        }
    }
    return std::nullopt;
}

std::string LikelyCause(const ClothSettings &settings)
{
    if (!std::isfinite(settings.K0) || !std::isfinite(settings.K1) || !std::isfinite(settings.C)) {
        return "a setting that is not a finite number (ClothK0 " + Shortest(settings.K0) + ", ClothK1 " +
               Shortest(settings.K1) + ", ClothC " + Shortest(settings.C) + ")";
    }
    if (settings.C < 0.0) {
        return "negative damping (ClothC " + Shortest(settings.C) + ")";
    }
    if (settings.C > DampingLimit) {
        return "damping too strong for the time step (ClothC " + Shortest(settings.C) + ", above 2 / " +
               Shortest(CLOTH_TIME_STEP) + " s = " + Shortest(DampingLimit) +
               ": each step overshoots, reversing the velocity and growing it)";
    }
    // The acceleration cap keeps stiffness of any size from running away.
    return "none of the settings explains it (ClothK0 " + Shortest(settings.K0) + ", ClothK1 " + Shortest(settings.K1) +
           ", ClothC " + Shortest(settings.C) + ")";
}

} // namespace hostkit
