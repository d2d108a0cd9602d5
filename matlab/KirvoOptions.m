classdef KirvoOptions
  % KirvoOptions  Options of one simulation call: the fourth input of a plug-in.
  %
  %   o = KirvoOptions();
  %   o.sensi = 1;          % first-order sensitivities
  %   o.sensi_meth = 2;     % by the adjoint method (needs data)
  %   sol = Quorvan(t, p, k, o, [], [], struct(), data);
  %
  % Every property starts unset ([]); an unset option keeps the default given
  % below. An object of a class of your own with (some of) these properties
  % works the same way, as far as they are stored properties: the host gives a
  % plug-in nothing for Dependent properties, so their values are ignored. A
  % value outside an option's range is refused with an error that names the
  % option and its allowed values. Integer options take whole numbers only.
  %
  % Solver:
  %   atol        absolute tolerance of states and sensitivities, finite and
  %               >= 0 (default 1e-16)
  %   rtol        relative tolerance, 0 <= rtol < 1 (default 1e-8)
  %   quad_atol   absolute tolerance of the adjoint quadratures, >= 0; NaN: use
  %               atol; Inf: no error control of the quadratures (default 1e-12)
  %   quad_rtol   relative tolerance of the adjoint quadratures, 0 <= quad_rtol < 1;
  %               NaN: use rtol (default 1e-8)
  %   maxsteps    integrator steps allowed between two output times, >= 0
  %               (default 10000)
  %   maxstepsB   steps allowed to each backward integration, >= 0; 0 means
  %               100 * maxsteps (default 0)
  %   lmm         multistep method: 1 Adams (needs stldet = 0), 2 BDF (default 2)
  %   iter        nonlinear iteration: 1 functional, 2 Newton (default 2)
  %   interpType  adjoint checkpoint interpolation: 1 Hermite, 2 polynomial
  %               (default 1)
  %   linsol      linear solver: 1 dense, 2 band, 5 diag, 6 SPGMR, 7 SPBCG,
  %               8 SPTFQMR, 9 KLU (default 9)
  %   sensi       sensitivity order: 0 none, 1 first, 2 second (default 0)
  %   ism         forward sensitivity corrector: 1 simultaneous, 2 staggered,
  %               3 staggered1 (default 1)
  %   sensi_meth  sensitivity method: 1 forward, 2 adjoint (needs data)
  %               (default 1)
  %   ordering    ordering of the KLU solver: 0 AMD, 1 COLAMD, 2 natural
  %               (default 0)
  %   stldet      stability limit detection of BDF: 0 off, 1 on (default 1)
  %   newton_preeq        1 (any non-zero): start from a steady state found
  %                       under the model's constants; 0: only when
  %                       data.conditionPreequilibration is given (default 0)
  %   newton_maxsteps     Newton steps of a steady-state search, >= 0 (default 0)
  %   newton_maxlinsteps  iterations of the iterative Newton linear solver,
  %                       >= 0 (default 0)
  %
  % Model:
  %   nmaxevent   event occurrences recorded, >= 0 (default 10); data.Z and
  %               data.Sigma_Z have this many rows
  %   tstart      start time of the integration, finite (default 0); output
  %               times before it get the states at tstart
  %   pscale      scale of the parameters p: 0 none, 1 ln (p is log(value)),
  %               2 log10; one value for all or one per parameter (default 0).
  %               Derivatives in the result are by the scaled parameters.
  %
  % See also KirvoData, Quorvan.
  properties
    % solver
    atol = [];                % absolute tolerance
    rtol = [];                % relative tolerance
    quad_atol = [];           % absolute tolerance of the adjoint quadratures
    quad_rtol = [];           % relative tolerance of the adjoint quadratures
    maxsteps = [];            % maximal number of integrator steps
    maxstepsB = [];           % maximal number of backward steps (0: 100 * maxsteps)
    lmm = [];                 % 1 Adams, 2 BDF
    iter = [];                % 1 functional, 2 Newton
    interpType = [];          % 1 Hermite, 2 polynomial
    linsol = [];              % 1 dense, 2 band, 5 diag, 6 SPGMR, 7 SPBCG, 8 SPTFQMR, 9 KLU
    sensi = [];               % 0 none, 1 first order, 2 second order
    ism = [];                 % 1 simultaneous, 2 staggered, 3 staggered1
    sensi_meth = [];          % 1 forward, 2 adjoint
    ordering = [];            % 0 AMD, 1 COLAMD, 2 natural
    stldet = [];              % stability limit detection, 0 or 1
    newton_preeq = [];        % pre-equilibration by a steady-state search, 0 or 1
    newton_maxsteps = [];     % maximal number of Newton steps
    newton_maxlinsteps = [];  % maximal number of linear solver steps per Newton step
    % model
    nmaxevent = [];           % maximal number of recorded events
    tstart = [];              % start time
    pscale = [];              % parameter scale: 0 none, 1 ln, 2 log10; one value or one per parameter
  end
end
