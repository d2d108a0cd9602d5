classdef KirvoOptions
  % Options of one simulation call: the fourth argument of a plug-in.
  %
  % Every property is unset ([]) until assigned, and an unset option keeps the
  % plug-in's default. pscale is the exception: it starts at 0 (no scaling),
  % which is the model's own default, because an empty pscale is refused as
  % having invalid dimensions.
  %
  %   o = KirvoOptions();
  %   o.sensi = 1;          % first-order sensitivities
  %   o.sensi_meth = 2;     % by the adjoint method
  %   sol = Quorvan(t, p, k, o, [], [], struct(), data);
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
    newton_preeq = [];        % pre-equilibration by Newton's method, 0 or 1
    newton_maxsteps = [];     % maximal number of Newton steps
    newton_maxlinsteps = [];  % maximal number of linear solver steps per Newton step
    % model
    nmaxevent = [];           % maximal number of recorded events
    tstart = [];              % start time
    pscale = [];              % parameter scale: 0 none, 1 ln, 2 log10; one value or one per parameter
  end
end
