// SPDX-License-Identifier: MIT
#include "Divergence.h"

#include "NumberText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace hostkit {
namespace {

// The bound: a thousand times the scene's size, and a speed that crosses
// that size ten times a second; a hanging cloth stays far inside both.
constexpr double ReachFactor = 1000.0;
constexpr double SpeedFactor = 10.0 * ReachFactor;

// What can make a run blow up, from the step's stability. A spring of
// stiffness k on a particle of mass m = 0.001 rings at sqrt(k / m), and an
// explicit step of dt = 0.005 follows that only while sqrt(k / m) * dt < 2,
// that is k < 4 m / dt^2 = 160. Yet no finite stiffness short of overflow
// can make the particles run away: the module caps the springs' and
// gravity's acceleration at 0.48, so a stiffer spring, or one of negative
// stiffness, only jitters, never grows (ClothK0 = 1e12 hangs like the
// default). Damping is not capped: C * Vel is taken off the acceleration with
// the velocity at the start of the step at every stage, so every method
// scales the velocity by (1 - C * dt) per step, plus at most dt * 0.48 from
// the capped pull. That grows without end when C < 0 and when C * dt > 2,
// C above 2 / dt = 400. At C = 400 the factor is -1: the velocity reverses
// each step without shrinking, and the pull, which reverses with it (the
// particles jitter in step with it), adds up to 0.0024 a step, so the speed
// grows steadily (a 9 x 7 sheet passes the watch's bound after 4,166,698
// steps). Just under 400 the reversing speed settles at
// dt * 0.48 / (2 - C * dt), which reaches the watch's smallest speed bound,
// SpeedFactor, only for C from 2 / dt - 0.48 / SpeedFactor = 399.999952 on.
// Below that, damping cannot explain a run that blew up.
constexpr double MaxAcceleration = 0.48;
constexpr double ParticleMass = 0.001;
constexpr double DampingLimit = 2.0 / CLOTH_TIME_STEP;
constexpr double DampingEdge = DampingLimit - (MaxAcceleration / SpeedFactor);
// The one way stiffness breaks a run: a spring's force, stretch * K, divided
// by the mass before the cap, passes the largest double. The cap turns an
// infinite acceleration into NaN (infinity / infinity), and NaN spreads
// through the springs. A stiffness whose force overflows at a stretch of 1,
// about the scenes' size, is named; K = 1e308 blows the sphere up at a
// stretch of 0.0018, 1e300 never.
constexpr double LargestDouble = std::numeric_limits<double>::max();

double Distance(const Dbl3D &a, const Dbl3D &b)
{
    return std::sqrt(((a.X - b.X) * (a.X - b.X)) + ((a.Y - b.Y) * (a.Y - b.Y)) + ((a.Z - b.Z) * (a.Z - b.Z)));
}

double Length(const Dbl3D &v)
{
    return std::sqrt((v.X * v.X) + (v.Y * v.Y) + (v.Z * v.Z));
}

// A number rounded to two significant digits: 0.0011.
std::string TwoDigits(double value)
{
    char buffer[32];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 2);
    double rounded = value;
    std::from_chars(buffer, written.ptr, rounded);
    return Shortest(rounded);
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
    const std::string k = "ClothK0 " + Shortest(settings.K0) + ", ClothK1 " + Shortest(settings.K1);
    if (!std::isfinite(settings.K0) || !std::isfinite(settings.K1) || !std::isfinite(settings.C)) {
        return "a setting that is not a finite number (" + k + ", ClothC " + Shortest(settings.C) + ")";
    }
    if (settings.C < 0.0) {
        return "negative damping (ClothC " + Shortest(settings.C) + ")";
    }
    const std::string limit = "2 / " + Shortest(CLOTH_TIME_STEP) + " s = " + Shortest(DampingLimit);
    if (settings.C > DampingLimit) {
        return "damping too strong for the time step (ClothC " + Shortest(settings.C) + ", above " + limit +
               ": each step overshoots, reversing the velocity and growing it)";
    }
    if (settings.C >= DampingEdge) {
        return "damping at the limit of the time step (ClothC " + Shortest(settings.C) + ", at or just under " + limit +
               ": each step reverses the velocity without shrinking it, and the pull of springs and gravity, "
               "reversing with it, adds to it step by step)";
    }
    const double stiffest = std::max(std::abs(settings.K0), std::abs(settings.K1));
    // The stretch whose force overflows.
    if (const double stretch = LargestDouble * ParticleMass / stiffest; stretch <= 1.0) {
        return "springs so stiff that their force overflows (" + k + ": a stretch of " + TwoDigits(stretch) +
               " gives a force beyond the largest double, which the cap turns into values that are not numbers)";
    }
    return "none of the settings explains it (" + k + ", ClothC " + Shortest(settings.C) + ")";
}

} // namespace hostkit
