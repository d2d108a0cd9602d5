function test_steadystate_grid()
  % Steady states at t = Inf and by pre-equilibration at random parameter points, in every
  % plug-in, against the closed form of the base model's steady state: output times
  % [0 0.65 Inf] and [0 0.3 Inf] (the input is on at the output time before Inf, and stays
  % so), sensi 0 and 1, pre-equilibration off and on (at t0 = 0 the input is on in Quorvan and
  % off in the logp variants), dense and KLU, Newton and the fall-back. Every status-0 result
  % is the limit of the trajectory to the integrator's tolerance. Where the closed form has
  % states 4 to 8 at 0 the trajectory decays there, and the right-hand side is not defined at
  % 0: a failure then must say so. Any other failure is a fault.
  warning('off', 'all');
  plugins = {@Quorvan, @Quorvan_logp, @Quorvan_o2, @Quorvan_logp_o2};
  tsets = {[0 0.65 Inf]', [0 0.3 Inf]'};
  % every combination of output times, sensi, pre-equilibration, linear solver, newton_maxsteps
  [T, S, P, L, N] = ndgrid(1:2, [0 1], [0 1], [1 9], [0 40]);
  settings = [T(:) S(:) P(:) L(:) N(:)];

  % calls where the trajectory decays to states 4 to 8 at 0 with the input on (a >= 1): Newton
  % after the fall-back found that limit or failed; the fall-back alone cannot reach it, and
  % more steps would not help it
  % {plug-in, p, k, linsol, newton_preeq}
  reproducers = {
    @Quorvan_logp, [1.1907675663448467 0.80535206641193491 1.3743563477913243], ...
      [1.1451029216182815 0.74903054815565029 1.1338892120846449 0.89102230841749486], 1, 1
    @Quorvan, [0.8950537369180156 0.8706643276263375 1.0785634004737519], ...
      [1.2518794653441812 1.4809047932076642 0.69202870796878468 0.76701332956556167], 9, 0
    @Quorvan_logp, [0.62516620536500189 1.2737390843268424 1.1109397296358314], ...
      [1.3155273938567491 1.2878420943041178 1.038260964777264 0.66490552617615795], 9, 1
  };
  for r = 1:rows(reproducers)
    [f, p, k, linsol, preeq] = reproducers{r, :};
    for sensi = [0 1]
      for nms = [0 40]
        warned = check_call(f, [0 0.65 Inf]', p, k, sensi, preeq, linsol, nms);
        check_true(isempty(strfind(warned, 'raise maxsteps')), '%s, p = %s, newton_maxsteps %d: %s', ...
                   func2str(f), mat2str(p), nms, warned);
      end
    end
  end

  rand('seed', 51017);
  for point = 1:8
    p = 0.5 + rand(1, 3);
    k = 0.5 + rand(1, 4);
    if mod(point, 2) == 1
      % a = p3 x1 / k4 below 1 with the input on: a positive steady state there
      k(3) = p(3) * k(1) * k(2) * 1.237809127356943 / (0.1 + 0.8 * rand());
    end
    for r = 1:rows(settings)
      % over four points every plug-in meets every setting
      [it, sensi, preeq, linsol, nms] = num2cell(settings(r, :)){:};
      check_call(plugins{1 + mod(r + point, 4)}, tsets{it}, p, k, sensi, preeq, linsol, nms);
    end
  end
end

function warned = check_call(f, t, p, k, sensi, preeq, linsol, nms)
  % One call against the closed form at t = Inf (the input on) and, with pre-equilibration,
  % at t0; returns the call's last warning.
  atol = 1e-16; rtol = 1e-8;
  o = KirvoOptions(); o.sensi = sensi; o.newton_preeq = preeq; o.linsol = linsol;
  o.newton_maxsteps = nms;
  name = func2str(f);
  logp = ~isempty(strfind(name, 'logp'));
  o2 = ~isempty(strfind(name, 'o2'));
  what = sprintf('%s, p = %s, k = %s, t = %s, sensi %d, newton_preeq %d, linsol %d, newton_maxsteps %d', ...
                 name, mat2str(p, 17), mat2str(k, 17), mat2str(t'), sensi, preeq, linsol, nms);
  [s, warned] = quiet_call(f, t, p, k, o);

  % {row of the result (0: x0), closed form, its sensitivities}
  [xs, sxs] = quorvan_steady_state(p, k, true);
  limits = {numel(t), xs, sxs};
  if preeq
    [xs, sxs] = quorvan_steady_state(p, k, ~logp);
    limits(end + 1, :) = {0, xs, sxs};
  end

  if s.status ~= 0
    % a failure where the closed form has states 4 to 8 at 0 (to the tolerance) says so
    zero = false;
    for l = 1:rows(limits)
      zero = zero || all(limits{l, 2}(4:8) <= 10 * atol);
    end
    says = ~isempty(strfind(warned, 'the trajectory decays to within atol of 0 in'));
    check_true(zero && says, '%s: status %d (%s)', what, s.status, warned);
    return;
  end
  for l = 1:rows(limits)
    [row, xs, sxs] = limits{l, :};
    if row == 0
      x = s.x0(:)'; at = 't0';
    else
      x = s.x(row, :); at = 't = Inf';
    end
    % within twice the integrator's tolerance, entry by entry
    units = max(abs(x(1:8) - xs) ./ (atol + rtol * abs(xs)));
    check_true(units <= 2, '%s: state at %s %s, closed form %s (%g tolerances off)', what, at, ...
               mat2str(x(1:8), 8), mat2str(xs, 8), units);
    if o2
      % d x / d p from the blocks; the closed form's central differences are good to 1e-9
      check_sensitivities(reshape(x(9:32), 8, 3), sxs, '%s: blocks at %s', what, at);
    end
    if sensi == 1
      if row == 0
        sx = s.sx0;
      else
        sx = squeeze(s.sx(row, :, :));
      end
      check_sensitivities(sx(1:8, :), sxs, '%s: sx at %s', what, at);
    end
  end
end

function check_sensitivities(actual, expected, varargin)
  % to 1e-6 of the largest sensitivity
  scale = max(1e-6, max(abs(expected(:))));
  check_true(max(abs(actual(:) - expected(:))) <= 1e-6 * scale, '%s: %s, closed form %s', ...
             sprintf(varargin{:}), mat2str(actual, 6), mat2str(expected, 6));
end
