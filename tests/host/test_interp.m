function test_interp()
  % The adjoint gradient with polynomial interpolation of the forward solution equals the
  % forward gradient to the integrator's tolerance in every plug-in, with an output time at
  % the switch at t = 1 and without. Every stretch after an event starts with short steps,
  % and the backward pass stops at its start: the interpolation must give the state there.
  warning('off', 'all');
  k = [1 1 1 1];
  % At rtol 1e-12 both interpolations give the forward gradient to 1.1e-10 relative to
  % max(1, |entry|) (measured over the cases below); a forward state read wrongly at the start
  % of a stretch showed as 1e-9 to 5e-8.
  tol = 5e-10;

  % {output times, parameters}
  cases = {
    [0 0.5 1 1.5 3],     [1 1 1]
    [0 0.5 1 2 5 10],    [1.2 0.8 1.5]
    [0 2],               [1 1 1]
    [0 2],               [1.2 0.8 1.5]
    [0 0.5 2 5 10],      [1.2 0.8 1.5]
  };
  plugins = {@Quorvan, @Quorvan_logp, @Quorvan_o2, @Quorvan_logp_o2};

  for ip = 1:numel(plugins)
    f = plugins{ip};
    for ic = 1:rows(cases)
      [t, p] = cases{ic, :};
      t = t(:); nt = numel(t);
      d = KirvoData();
      d.Y = 0.3 * sin(1:nt)'; d.Sigma_Y = 0.1 * ones(nt, 1);
      d.Z = zeros(10, 0); d.Sigma_Z = zeros(10, 0);
      o = KirvoOptions(); o.rtol = 1e-12; o.atol = 1e-14; o.maxsteps = 100000; o.sensi = 1;
      o.sensi_meth = 1;
      fwd = f(t, p, k, o, [], [], [], d);
      o.sensi_meth = 2; o.interpType = 2;
      adj = f(t, p, k, o, [], [], [], d);
      what = sprintf('%s, t = %s, p = %s', func2str(f), mat2str(t'), mat2str(p));
      check_true(fwd.status == 0 && adj.status == 0, '%s: status %d (forward), %d (adjoint)', ...
                 what, fwd.status, adj.status);
      check_close(adj.sllh, fwd.sllh, tol, '%s: polynomial adjoint sllh against forward', what);
    end
  end
end
