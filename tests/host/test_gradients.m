function test_gradients()
  % For every plug-in and every kind of run: the gradient of the likelihood by the forward and
  % by the adjoint method equals a central difference of llh, and (second-order plug-ins with
  % second-order sensitivities) s2llh by both methods equals a central difference of sllh.
  warning('off', 'all');
  p = [1.2 0.8 1.5]; k = [1 1 1 1];
  % The runs are tight (rtol 1e-12), so a central difference over a step h = 1e-4 on the
  % parameters' scale is off by its truncation error, h^2/6 times the third derivative
  % (measured up to 5e-8 relative to max(1, |difference|)), plus an integration error of
  % about 1e-12 / h = 1e-8. tol_grad allows ten times that; a missed event, data point or
  % sensitivity jump, or a wrong steady state, changes the gradient by 1e-3 or more.
  tol_grad = 5e-7;
  % s2llh against differences of sllh: truncation up to 1e-7 measured, ten times that allowed
  tol_hess = 1e-6;
  h = 1e-4;

  % {kind, output times, options (name, value pairs), pre-equilibration constants,
  %  expected newton_status of the steady-state search ([]: none checked)}
  kinds = {
    'events between output times',     [0 0.5 2 5 10],       {},                         [], []
    'events on output times',          [0 1e-9 0.5 1 2 5],   {},                         [], []
    'event at the last output time',   [0 0.5 1],            {},                         [], []
    'event at an output time, Inf',    [0 0.5 1 Inf],        {'newton_maxsteps', 40},    [], []
    't = Inf by Newton',               [0 0.5 2 5 Inf],      {'newton_maxsteps', 40},    [], 1
    't = Inf by simulation',           [0 0.5 2 5 Inf],      {'newton_maxsteps', 0},     [], 2
    'pre-equilibration, input off',    [0 0.5 2 5 10],       {'newton_preeq', 1, 'newton_maxsteps', 40}, [0 1 1 1], 1
    'nmaxevent 0',                     [0 0.5 2 5 10],       {'nmaxevent', 0},           [], []
    'output times within rounding of events', near_event_times(), {},                 [], []
    'nmaxevent 10',                    [0 0.5 1 2 5 10],     {'nmaxevent', 10},          [], []
    'ln scale',                        [0 0.5 1 2 5 10],     {'pscale', 1},              [], []
    'log10 scale',                     [0 0.5 1 2 5 10],     {'pscale', 2},              [], []
  };
  % {plug-in, sensitivity orders}
  plugins = {@Quorvan, 1; @Quorvan_logp, 1; @Quorvan_o2, [1 2]; @Quorvan_logp_o2, [1 2]};

  for ip = 1:rows(plugins)
    f = plugins{ip, 1};
    for ik = 1:rows(kinds)
      [kind, t, opt, preeq, newton] = kinds{ik, :};
      t = t(:); nt = numel(t);
      o = KirvoOptions(); o.rtol = 1e-12; o.atol = 1e-14; o.maxsteps = 100000;
      for j = 1:2:numel(opt)
        o.(opt{j}) = opt{j + 1};
      end
      theta = to_scale(p, o.pscale);
      d = KirvoData();
      d.Y = 0.3 * sin(1:nt)'; d.Sigma_Y = 0.5 + 0.1 * (1:nt)';
      ne = 10;
      if ~isempty(o.nmaxevent)
        ne = o.nmaxevent;
      end
      d.Z = zeros(ne, 0); d.Sigma_Z = zeros(ne, 0);
      d.conditionPreequilibration = preeq;
      llh_at = @(th) run_llh(f, t, th, k, o, d);

      % central differences of llh (and, for second derivatives, of the forward sllh)
      fd = zeros(3, 1); fd2 = zeros(3, 3);
      for j = 1:3
        tp = theta; tm = theta; tp(j) += h; tm(j) -= h;
        fd(j) = (llh_at(tp) - llh_at(tm)) / (2 * h);
        if any(plugins{ip, 2} == 2)
          sp = run(f, t, tp, k, o, d, 1, 1); sm = run(f, t, tm, k, o, d, 1, 1);
          fd2(:, j) = (sp.sllh(:) - sm.sllh(:)) / (2 * h);
        end
      end

      for order = plugins{ip, 2}
        for meth = 1:2
          what = sprintf('%s, %s, order %d, %s', func2str(f), kind, order, ...
                         {'forward', 'adjoint'}{meth});
          s = run(f, t, theta, k, o, d, order, meth);
          check_true(s.status == 0, '%s: status %d', what, s.status);
          if ~isempty(newton)
            check_true(s.diagnosis.newton_status == newton, '%s: newton_status %d, expected %d', ...
                       what, s.diagnosis.newton_status, newton);
          end
          check_close(s.sllh(:), fd, tol_grad, '%s: sllh against differences of llh', what);
          if order == 2
            check_close(s.s2llh, fd2, tol_hess, '%s: s2llh against differences of sllh', what);
          end
        end
      end
    end
  end
end

function t = near_event_times()
  % at and an ulp after the early event of Quorvan_logp, an ulp on either side of the switch
  % at t = 1 and at it, one of them twice, and 2 reached by summing tenths (2.0000000000000004)
  t = [0, 1e-9, 1e-9 + eps(1e-9), 0.5, 1 - eps(1) / 2, 1, 1 + eps(1), 1 + eps(1), ...
       sum(0.1 * ones(1, 20)), 5];
end

function theta = to_scale(p, pscale)
  theta = p;
  if pscale == 1
    theta = log(p);
  elseif pscale == 2
    theta = log10(p);
  end
end

function s = run(f, t, theta, k, o, d, order, meth)
  o.sensi = order; o.sensi_meth = meth;
  s = f(t, theta, k, o, [], [], [], d);
end

function llh = run_llh(f, t, theta, k, o, d)
  s = run(f, t, theta, k, o, d, 0, 1);
  llh = s.llh;
  if s.status ~= 0
    llh = NaN; % fails every comparison that uses it
  end
end
